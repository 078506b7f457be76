/*
 * Builds a flat grid with a texture on it and draws it blended over the scene. The constructor
 * makes the grid and a number's image; setImage() can swap in another image, such as one from
 * lengthImage(), while the grid keeps its size. Both image functions draw with OpenCV, whose row 0
 * is the top, and flip the result because GL takes row 0 as the bottom. draw() sets no program or
 * uniforms, so the label program must be current before it is called.
 */
#include "algorithms/render/VBOLabel.h"

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

namespace {

const char* const kLabelVertex = R"GLSL(#version 430 core
layout(location = 0) in vec3 VertexPosition;
layout(location = 1) in vec2 VertexTexCoord;
uniform mat4 MVP;
uniform mat4 NormalMatrix;
out vec2 texCoord;
void main()
{
    texCoord = VertexTexCoord;
    gl_Position = MVP * vec4(VertexPosition, 1.0);
}
)GLSL";

const char* const kLabelFragment = R"GLSL(#version 430 core
in vec2 texCoord;
layout(binding = 0) uniform sampler2D Tex;
layout(location = 0) out vec4 FragColor;
void main()
{
    FragColor = texture(Tex, texCoord);
}
)GLSL";

// The caller owns the returned texture. TexStorage2D fixes its size for good, which is why
// setImage() makes a new texture instead of refilling the old one.
GLuint makeTexture(const cv::Mat& image)
{
    const cv::Mat packed = image.isContinuous() ? image : image.clone();
    GLuint texture = 0;
    gl.ActiveTexture(GL_TEXTURE0);
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, packed.cols, packed.rows);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, packed.cols, packed.rows, GL_BGRA, GL_UNSIGNED_BYTE, packed.data);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps linear filtering at one edge from mixing in texels of the opposite edge.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

} // namespace

cv::Mat VBOLabel::numberImage(int number)
{
    cv::Mat image = cv::Mat::zeros(128, 128, CV_8UC4);
    const std::string text = std::to_string(number);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 3.5, 20, &baseline);
    // putText takes the lower left corner of the text. A text of 70 x 80 starts at (29, 104) and
    // spans rows 24 to 104; one wider than 128 gets a negative x and is cut at both sides.
    const cv::Point origin((128 - size.width) / 2, (128 + size.height) / 2);
    // White must go first: the thinner black stroke on the same origin then leaves a rim of about
    // (20 - 6) / 2 = 7 pixels.
    cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, 3.5, cv::Scalar(255, 255, 255, 255), 20, cv::LINE_AA);
    cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, 3.5, cv::Scalar(0, 0, 0, 255), 6, cv::LINE_AA);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 2.0, 2.0);
    cv::flip(image, image, 0);
    return image;
}

cv::Mat VBOLabel::lengthImage(const std::string& text)
{
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 3.5, 40, &baseline);
    cv::Mat image = cv::Mat::zeros(size.height + 80, size.width + 80, CV_8UC4);
    // For a text of 300 x 80 the image is 380 x 160 and the origin (60, 110); x is 60 for any
    // text, y is the text height plus 30.
    const cv::Point origin((image.cols - size.width + 40) / 2, (image.rows + size.height - 20) / 2);
    cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, 3.5, cv::Scalar(255, 255, 255, 255), 40, cv::LINE_AA);
    cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, 3.5, cv::Scalar(0, 0, 0, 255), 10, cv::LINE_AA);
    // Drawn at double size and then halved, 380 x 160 to 190 x 80; the blur follows, so its 5 x 5
    // window counts final pixels.
    cv::resize(image, image, cv::Size(image.cols / 2, image.rows / 2), 0, 0, cv::INTER_LANCZOS4);
    cv::flip(image, image, 0);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 2.0, 2.0);
    return image;
}

VBOLabel::VBOLabel(int number, float width, float height, int cols, int rows)
{
    // At least one cell each way, as both counts are divisors below.
    cols = cols < 1 ? 1 : cols;
    rows = rows < 1 ? 1 : rows;
    indexCount_ = static_cast<std::uint32_t>(6 * cols * rows);
    std::vector<float> positions, uvs;
    // Vertices are stored row by row, cols + 1 to a row. Texture v grows with z, so image row 0
    // lies at z = -height / 2.
    for (int j = 0; j <= rows; ++j)
        for (int k = 0; k <= cols; ++k) {
            positions.insert(positions.end(),
                             {k * width / cols - width / 2, 0.f, j * height / rows - height / 2});
            uvs.insert(uvs.end(), {static_cast<float>(k) / cols, static_cast<float>(j) / rows});
        }
    vertexCount_ = static_cast<std::uint32_t>(uvs.size() / 2);
    std::vector<std::uint32_t> indices;
    // Must follow the storage order above. With cols = 2, v(1, 0) is 3, and the first cell becomes
    // triangles 0, 3, 4 and 0, 4, 1.
    auto v = [cols](int j, int k) { return static_cast<std::uint32_t>(j * (cols + 1) + k); };
    for (int j = 0; j < rows; ++j)
        for (int k = 0; k < cols; ++k)
            indices.insert(indices.end(),
                           {v(j, k), v(j + 1, k), v(j + 1, k + 1), v(j, k), v(j + 1, k + 1), v(j, k + 1)});

    // Three floats of position, then two of texture coordinate, as kLabelVertex declares them.
    const IndexedVertexArray names = indexedVertexArray(positions, 3, uvs, 2, indices);
    vertexArray_ = names.vertexArray;
    positionsBuffer_ = names.firstBuffer;
    uvBuffer_ = names.secondBuffer;
    indexBuffer_ = names.indexBuffer;
    texture_ = makeTexture(numberImage(number));
}

VBOLabel::~VBOLabel()
{
    deleteVertexArray(vertexArray_, {&uvBuffer_, &positionsBuffer_, &indexBuffer_});
    if (texture_)
        gl.DeleteTextures(1, &texture_);
}

// An empty image or one of another type is ignored without an error and the old texture stays. The
// quad is not resized, so an image of other proportions is stretched.
void VBOLabel::setImage(const cv::Mat& image)
{
    if (image.empty() || image.type() != CV_8UC4)
        return;
    if (texture_)
        gl.DeleteTextures(1, &texture_);
    texture_ = makeTexture(image);
}

// Leaves blending off and the depth test on, whatever they were before, and the label's texture
// bound on unit 0.
void VBOLabel::draw()
{
    gl.Disable(GL_DEPTH_TEST);
    gl.Enable(GL_BLEND);
    gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.BindVertexArray(vertexArray_);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, texture_);
    gl.DrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount_), GL_UNSIGNED_INT, nullptr);
    gl.BindVertexArray(0);
    gl.Disable(GL_BLEND);
    gl.Enable(GL_DEPTH_TEST);
}

// One program can serve many labels, since texture and grid belong to the label. It is returned
// linked but not made current.
std::unique_ptr<ShaderProgram> buildLabelProgram()
{
    auto program = std::make_unique<ShaderProgram>();
    program->addShader(kLabelVertex, GL_VERTEX_SHADER);
    program->addShader(kLabelFragment, GL_FRAGMENT_SHADER);
    program->link();
    program->validate();
    return program;
}

} // namespace qelta::algorithms
