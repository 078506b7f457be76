#version 400
layout(location = 0) in vec3 VertexPosition;
layout(location = 1) in vec3 VertexNormal;
layout(location = 2) in uint VertexAttr;
out vec3 position;
out vec3 normal;
flat out uint attr;
void main()
{
    position = VertexPosition;
    normal = VertexNormal;
    attr = VertexAttr;
    gl_Position = vec4(VertexPosition, 1.0);
}
