#version 430 core
#extension GL_EXT_geometry_shader4 : enable
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 position[];
in vec3 normal[];
flat in uint attr[];
uniform mat4 MVP;
uniform mat4 NormalMatrix;
uniform vec3 ColorSolid;
out vec4 vertexColor;
void main()
{
    vec3 n = normalize((NormalMatrix * vec4(cross(position[1] - position[0], position[2] - position[0]), 0.0)).xyz);
    for (int k = 0; k < 3; ++k) {
        vertexColor = vec4(ColorSolid * abs(n.z), 1.0);
        gl_Position = MVP * vec4(position[k], 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
