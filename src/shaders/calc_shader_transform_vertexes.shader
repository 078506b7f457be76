#version 430 core
layout(local_size_x = 128) in;
uniform uint VertexStartIndex;
uniform uint VertexCount;
uniform mat4 vertexTransformMatrix;
layout(std430, binding = 0) buffer Positions { float positions[]; };
layout(std430, binding = 1) buffer Normals { float normals[]; };
void main()
{
    uint i = VertexStartIndex + gl_GlobalInvocationID.x;
    if (gl_GlobalInvocationID.x >= VertexCount)
        return;
    vec4 p = vertexTransformMatrix * vec4(positions[3u * i], positions[3u * i + 1u], positions[3u * i + 2u], 1.0);
    vec3 n = mat3(vertexTransformMatrix) * vec3(normals[3u * i], normals[3u * i + 1u], normals[3u * i + 2u]);
    positions[3u * i] = p.x; positions[3u * i + 1u] = p.y; positions[3u * i + 2u] = p.z;
    normals[3u * i] = n.x; normals[3u * i + 1u] = n.y; normals[3u * i + 2u] = n.z;
}
