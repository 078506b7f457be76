#version 430 core
layout(local_size_x = 128) in;
uniform uint VertexCount;
layout(std430, binding = 0) buffer Normals { float normals[]; };
layout(std430, binding = 1) readonly buffer Selected { uint selected[]; };
void main()
{
    if (gl_GlobalInvocationID.x >= VertexCount)
        return;
    uint i = selected[gl_GlobalInvocationID.x];
    vec3 n = vec3(normals[3u * i], normals[3u * i + 1u], normals[3u * i + 2u]);
    if (length(n) > 0.0)
        n = normalize(n);
    normals[3u * i] = n.x; normals[3u * i + 1u] = n.y; normals[3u * i + 2u] = n.z;
}
