#version 400
#extension GL_OES_standard_derivatives : enable
in vec4 triangleColor;
in vec3 barycentric;
out vec4 FragColor;
void main()
{
    vec3 w = fwidth(barycentric);
    vec3 a = smoothstep(vec3(0.0), w * 1.5, barycentric);
    FragColor = vec4(triangleColor.rgb * mix(0.2, 1.0, min(min(a.x, a.y), a.z)), triangleColor.a);
}
