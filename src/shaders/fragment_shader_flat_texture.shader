#version 400
#extension GL_EXT_texture_array : enable
uniform sampler2DArray TextureArr;
in vec3 texCoord;
in float light;
out vec4 FragColor;
void main()
{
    FragColor = vec4(texture(TextureArr, texCoord).rgb * light, 1.0);
}
