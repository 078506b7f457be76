#version 430 core
#extension GL_EXT_geometry_shader4 : enable
layout(lines) in;
layout(triangle_strip, max_vertices = 36) out;
in vec3 position[];
in vec3 normal[];
flat in uint attr[];
uniform mat4 MVP;
uniform mat4 NormalMatrix;
uniform float PolylineHalfwidth;
out float light;
void main()
{
    vec3 a = position[0];
    vec3 b = position[1];
    vec3 axis = b - a;
    if (length(axis) == 0.0)
        return;
    axis = normalize(axis);
    vec3 side = abs(axis.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
    vec3 u = normalize(cross(axis, side));
    vec3 v = cross(axis, u);
    // Six sides of a cylinder around the segment, one strip of four vertices each.
    for (int s = 0; s < 6; ++s) {
        float a0 = radians(60.0 * float(s));
        float a1 = radians(60.0 * float(s + 1));
        vec3 d0 = cos(a0) * u + sin(a0) * v;
        vec3 d1 = cos(a1) * u + sin(a1) * v;
        vec3 n = normalize((NormalMatrix * vec4(d0 + d1, 0.0)).xyz);
        light = abs(n.z);
        gl_Position = MVP * vec4(a + PolylineHalfwidth * d0, 1.0); EmitVertex();
        gl_Position = MVP * vec4(b + PolylineHalfwidth * d0, 1.0); EmitVertex();
        gl_Position = MVP * vec4(a + PolylineHalfwidth * d1, 1.0); EmitVertex();
        gl_Position = MVP * vec4(b + PolylineHalfwidth * d1, 1.0); EmitVertex();
        EndPrimitive();
    }
}
