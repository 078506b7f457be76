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
uniform uint doMarkTriangles;
uniform uint invertSelection;
uniform uint markFrontSideOnly;
out vec4 vertexColor;
void main()
{
    uint t = uint(gl_PrimitiveIDIn);
    vec3 fn = (NormalMatrix * vec4(cross(position[1] - position[0], position[2] - position[0]), 0.0)).xyz;
    vec3 centre = (position[0] + position[1] + position[2]) / 3.0;
    bool under = nearCursor(centre);
    if (doMarkTriangles != 0u && markFrontSideOnly == 0u && under)
        flags[t] = invertSelection != 0u ? 0u : 1u;
    vec3 base = flags[t] != 0u ? vec3(0.7, 0.0, 0.0) : (fn.z <= 0.0 ? FrontColor : BackColor);
    if (under)
        base = mix(base, vec3(1.0, 0.2, 0.2), 0.5);
    for (int k = 0; k < 3; ++k) {
        vec3 n = normalize((NormalMatrix * vec4(normal[k], 0.0)).xyz);
        vec3 c = (attr[k] & 4u) != 0u ? vec3(0.0, 0.0, 1.0) : base;
        vertexColor = vec4(c * abs(n.z), 1.0);
        gl_Position = MVP * vec4(position[k], 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
