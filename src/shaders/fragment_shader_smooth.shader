#version 430
#extension GL_OES_standard_derivatives : enable
in vec4 vertexColor;
out vec4 FragColor;
void main()
{
    FragColor = vertexColor;
}
