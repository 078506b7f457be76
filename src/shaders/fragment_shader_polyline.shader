#version 400
uniform vec3 PolylineColor;
in float light;
out vec4 FragColor;
void main()
{
    FragColor = vec4(PolylineColor * light, 1.0);
}
