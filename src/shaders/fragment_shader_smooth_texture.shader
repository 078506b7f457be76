#version 430
#extension GL_EXT_texture_array : enable
uniform sampler2DArray TextureArr;
in vec3 texCoord;
in float light;
in float marked;
out vec4 FragColor;
void main()
{
    vec3 c = texture(TextureArr, texCoord).rgb;
    if (marked > 0.5)
        c = vec3(0.7, 0.0, 0.0);
    FragColor = vec4(c * light, 1.0);
}
