#version 430 core
layout(local_size_x = 128) in;
uniform uint VertexCount;
layout(std430, binding = 0) buffer Normals { float normals[]; };
void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= VertexCount)
        return;
    vec3 n = vec3(normals[3u * i], normals[3u * i + 1u], normals[3u * i + 2u]);
    if (length(n) > 0.0)
        n = normalize(n);
    normals[3u * i] = n.x; normals[3u * i + 1u] = n.y; normals[3u * i + 2u] = n.z;
}
