#version 430 core
#extension GL_EXT_geometry_shader4 : enable
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 position[];
in vec3 normal[];
flat in uint attr[];
uniform mat4 MVP;
uniform mat4 NormalMatrix;
uniform uint useTexture = 1u;
layout(std430, binding = 0) readonly buffer Flags { uint flags[]; };
layout(std430, binding = 1) readonly buffer TexCoords { vec2 texCoords[]; };
out vec3 texCoord;
out float light;
out float marked;
void main()
{
    uint t = uint(gl_PrimitiveIDIn);
    vec3 fn = normalize((NormalMatrix * vec4(cross(position[1] - position[0], position[2] - position[0]), 0.0)).xyz);
    for (int k = 0; k < 3; ++k) {
        vec2 uv = useTexture != 0u ? texCoords[3u * t + uint(k)] : vec2(0.0);
        // The integer part of u picks the layer of the texture array.
        texCoord = vec3(fract(uv.x), uv.y, floor(uv.x));
        vec3 n = normalize((NormalMatrix * vec4(normal[k], 0.0)).xyz);
        light = abs(length(normal[k]) > 0.0 ? n.z : fn.z);
        marked = flags[t] != 0u ? 1.0 : 0.0;
        gl_Position = MVP * vec4(position[k], 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
