#version 430 core
#extension GL_EXT_geometry_shader4 : enable
layout(triangles) in;
layout(points, max_vertices = 1) out;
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
uniform uint cullFactor = 1u;
uniform uint doMarkTriangles;
uniform uint invertSelection;
out vec4 pointColor;
void main()
{
    uint t = uint(gl_PrimitiveIDIn);
    if (cullFactor > 1u && t % cullFactor != 0u)
        return;
    vec3 centre = (position[0] + position[1] + position[2]) / 3.0;
    vec3 n = normalize((NormalMatrix * vec4(cross(position[1] - position[0], position[2] - position[0]), 0.0)).xyz);
    float light = abs(n.z);
    if (light < 0.17)
        return;
    bool under = nearCursor(centre);
    if (doMarkTriangles != 0u && under)
        flags[t] = invertSelection != 0u ? 0u : 1u;
    vec3 c = flags[t] != 0u ? vec3(0.7, 0.0, 0.0) : (n.z <= 0.0 ? FrontColor : BackColor);
    if (under)
        c = mix(c, vec3(1.0, 0.2, 0.2), 0.5);
    pointColor = vec4(c * light, 1.0);
    gl_Position = MVP * vec4(centre, 1.0);
    EmitVertex();
    EndPrimitive();
}
