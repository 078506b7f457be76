#version 430
in vec4 pointColor;
out vec4 FragColor;
void main()
{
    FragColor = pointColor;
}
