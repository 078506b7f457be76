#version 430 core
#extension GL_EXT_geometry_shader4 : enable
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 position[];
in vec3 normal[];
flat in uint attr[];
uniform mat4 MVP;
uniform mat4 NormalMatrix;
uniform vec3 FrontColor;
uniform vec3 BackColor;
uniform vec3 mouseProjection;
uniform vec3 screenNormal;
uniform float markRadius;
layout(std430, binding = 0) buffer Flags { uint flags[]; };
bool nearCursor(vec3 p)
{
    vec3 n = normalize(screenNormal);
    vec3 d = p - mouseProjection;
    return length(d - dot(d, n) * n) <= markRadius;
}
uniform uint ShowFrontSide;
uniform uint ShowBackSide;
out vec4 triangleColor;
out vec3 barycentric;
void main()
{
    uint t = uint(gl_PrimitiveIDIn);
    vec3 n = normalize((NormalMatrix * vec4(cross(position[1] - position[0], position[2] - position[0]), 0.0)).xyz);
    bool front = n.z <= 0.0;
    if ((front && ShowFrontSide == 0u) || (!front && ShowBackSide == 0u))
        return;
    vec3 c = flags[t] != 0u ? vec3(0.7, 0.0, 0.0) : (front ? FrontColor : BackColor);
    if (nearCursor((position[0] + position[1] + position[2]) / 3.0))
        c = mix(c, vec3(1.0, 0.2, 0.2), 0.5);
    for (int k = 0; k < 3; ++k) {
        triangleColor = vec4(c * abs(n.z), 1.0);
        barycentric = vec3(k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0);
        gl_Position = MVP * vec4(position[k], 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
