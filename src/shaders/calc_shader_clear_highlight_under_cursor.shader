#version 430 core
layout(local_size_x = 128) in;
uniform uint VertexCount;
layout(std430, binding = 0) buffer Flags { uint flags[]; };
void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i < VertexCount)
        flags[i] = 0u;
}
