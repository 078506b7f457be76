// The blender's records: the per-photo frame (camera, projection, texture) and the blender's GPU
// buffers. The two stages live in textureVisibility.cpp and textureBlending.cpp.
#include "algorithms/texture/textureBlender.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <Eigen/Dense>

#include "algorithms/render/ShaderProgram.h"
#include "algorithms/texture/fbo.h"
#include "platform/driverAccess.h"
#include "types/photoTabulation.h"
#include "types/projectionCamera.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

using qelta::types::point2f;
using qelta::types::point3f;

// The square runs from -1 to 1 on both axes, the range project gives for points within the photo,
// and its edges count as outside. A NaN or infinite coordinate, as from a zero divisor in project,
// fails the comparisons and so is outside too.
bool isInsideUnitSquare(const point2f& q)
{
    return q[0] > -1.f && q[0] < 1.f && q[1] > -1.f && q[1] < 1.f;
}

// For a photo already in memory. The delegated constructor gets an empty remake function, which
// bindTexture takes to mean that a missing image is a caller's error and not a photo without
// colour.
textureBlenderFrame::textureBlenderFrame(std::shared_ptr<cv::Mat> photo, const double* photoMatrixIn,
                                         const double* frameTransformIn,
                                         std::shared_ptr<qelta::types::photoTabulation> correction)
    : textureBlenderFrame(std::function<std::shared_ptr<cv::Mat>()>(), photoMatrixIn, frameTransformIn,
                          std::move(correction))
{
    image = std::move(photo);
    if (!image || !image->data || image->rows == 0 || image->cols == 0 || image->total() == 0)
        throw std::invalid_argument("textureBlenderFrame(): texture image is empty");
}

// Reads 12 doubles (3 x 4) and 16 doubles (4 x 4), both row by row, and copies them, so the
// caller's arrays may go afterwards. No image is made and no OpenGL call happens until
// bindTexture.
textureBlenderFrame::textureBlenderFrame(std::function<std::shared_ptr<cv::Mat>()> remake,
                                         const double* photoMatrixIn, const double* frameTransformIn,
                                         std::shared_ptr<qelta::types::photoTabulation> correction)
    : remakeImage(std::move(remake)), photoCorrection(std::move(correction))
{
    std::copy(photoMatrixIn, photoMatrixIn + 12, photoMatrix);
    std::copy(frameTransformIn, frameTransformIn + 16, frameTransform);

    using RowMajor4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;
    using RowMajor34 = Eigen::Matrix<double, 3, 4, Eigen::RowMajor>;
    const Eigen::Map<const RowMajor4> F(frameTransform);
    const Eigen::Map<const RowMajor34> P(photoMatrix);
    const qelta::types::projectionCamera camera(photoMatrix);
    const Eigen::Vector4d centre = F * camera.centre().homogeneous();
    // The third row of the camera's rotation is its viewing axis. As a direction it takes only the
    // 3 x 3 part of the frame transform, no translation; a scale in that transform would leave it
    // longer or shorter than 1.
    const Eigen::Vector3d axis = F.topLeftCorner<3, 3>() * camera.rotation().row(2).transpose();
    for (int k = 0; k < 3; ++k) {
        cameraPosition[k] = static_cast<float>(centre[k] / centre[3]);
        viewDirection[k] = static_cast<float>(axis[k]);
    }
    Eigen::Map<RowMajor34> ndc(ndcMatrix);
    // World points go back into the frame by the inverse transform and then through the photo
    // matrix, so project needs a single 3 x 4 product per point. A frame transform that cannot be
    // inverted gives no usable matrix.
    ndc = P * RowMajor4(F).inverse();
}

textureBlenderFrame::~textureBlenderFrame()
{
    if (textureId) {
        const GLuint name = textureId;
        glDeleteTextures(1, &name);
    }
}

// The assignment reads textureId before it writes it, so the member has to start at 0, or a
// texture of another owner would be deleted.
textureBlenderFrame::textureBlenderFrame(textureBlenderFrame&& other) noexcept
{
    *this = std::move(other);
}

// Members are moved one by one, so a new member of the class has to be added here as well or it is
// lost whenever a vector of frames reallocates.
textureBlenderFrame& textureBlenderFrame::operator=(textureBlenderFrame&& other) noexcept
{
    if (this == &other)
        return *this;
    if (textureId) {
        const GLuint name = textureId;
        glDeleteTextures(1, &name);
    }
    // Leaves 0 in the source, whose destructor then deletes nothing: the texture name has one
    // owner.
    textureId = std::exchange(other.textureId, 0);
    std::copy(std::begin(other.glProjection), std::end(other.glProjection), glProjection);
    image = std::move(other.image);
    remakeImage = std::move(other.remakeImage);
    colourless = other.colourless;
    uploadRefusal = std::move(other.uploadRefusal);
    std::copy(std::begin(other.photoMatrix), std::end(other.photoMatrix), photoMatrix);
    std::copy(std::begin(other.ndcMatrix), std::end(other.ndcMatrix), ndcMatrix);
    std::copy(std::begin(other.frameTransform), std::end(other.frameTransform), frameTransform);
    std::copy(std::begin(other.viewDirection), std::end(other.viewDirection), viewDirection);
    std::copy(std::begin(other.cameraPosition), std::end(other.cameraPosition), cameraPosition);
    faceFlags = std::move(other.faceFlags);
    usableFaces = std::move(other.usableFaces);
    usableFirstWord = other.usableFirstWord;
    flaggedFaces = other.flaggedFaces;
    vertexWeights = std::move(other.vertexWeights);
    faceSamples = std::move(other.faceSamples);
    photoCorrection = std::move(other.photoCorrection);
    exposure = other.exposure;
    return *this;
}

// The first call makes the texture and uploads the photo; later calls only bind it. It works on
// the active texture unit and leaves the texture bound there.
void textureBlenderFrame::bindTexture()
{
    if (textureId) {
        glBindTexture(GL_TEXTURE_2D, textureId);
        return;
    }
    if (!image && remakeImage)
        image = remakeImage();
    // An image that could not be made again is tolerated and becomes an empty upload below;
    // without a remake function the same state throws, before any texture name is generated.
    const bool lost = !image || !image->data || image->empty();
    if (lost && !remakeImage)
        throw std::invalid_argument("textureBlenderFrame(): texture image is empty");
    GLuint name = 0;
    glGenTextures(1, &name);
    if (!name)
        throw std::runtime_error("textureBlenderFrame(): can't generate a texture");
    // Stored before the upload, so that the destructor deletes the name if something below throws.
    textureId = name;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Samples outside the photo get the border colour, whose alpha is 0, instead of the photo's
    // edge texels smeared outwards.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    const GLfloat transparent[4] = {0.f, 0.f, 0.f, 0.f};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, transparent);
    if (lost) {
        uploadNothing();
        return;
    }
    // A photo larger than the driver takes, or one it cannot take, gives no colour like one that
    // cannot be made again: the stage goes on with the others.
    using qelta::types::refusalValue;
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (largest > 0 && (image->cols > largest || image->rows > largest)) {
        uploadRefusal =
            qelta::types::refusal(qelta::types::refusalKind::texturePhotoTooLargeForDriver,
                                  {refusalValue::number(image->cols), refusalValue::number(image->rows),
                                   refusalValue::number(largest)});
        uploadNothing();
        return;
    }
    // Rows of three-byte texels are packed without padding, and a sub-image keeps its stride.
    cv::Mat pixels = *image;
    // The row length below is given in whole texels, so the stride must divide by 3. A 5-wide view
    // into a 7-wide image has stride 21 and passes as row length 7; a stride of 16 does not
    // divide, and the clone packs the rows to 15 bytes.
    if (pixels.type() != CV_8UC3 || pixels.step[0] % 3 != 0)
        pixels = pixels.clone();
    // Takes away an error left by earlier calls, which would otherwise be read below as a failed
    // upload.
    glGetError();
    // With the default alignment of 4, a packed row of 5 texels (15 bytes) would be read as 16 and
    // each following row would shift.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pixels.step[0] / 3));
    // The last row counts only up to its last texel, as a view's memory may end there: 2 rows of 5
    // texels with stride 21 are 21 + 15 = 36 bytes, not 42.
    if (pixels.rows > 0)
        platform::driverReads(pixels.data, (pixels.rows - 1) * pixels.step[0] + pixels.cols * pixels.elemSize());
    // The source has no alpha, so OpenGL sets it to 1 in every texel; that tells a photo's texels
    // from the border and from an empty upload, both with alpha 0.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.cols, pixels.rows, 0, GL_BGR, GL_UNSIGNED_BYTE, pixels.data);
    const GLenum failed = glGetError();
    // Back to OpenGL's defaults, on failure too, since these settings are context-wide and would
    // distort later uploads.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (failed != GL_NO_ERROR) {
        uploadRefusal = qelta::types::refusal(qelta::types::refusalKind::texturePhotoNotUploaded,
                                              {refusalValue::number(pixels.cols), refusalValue::number(pixels.rows)});
        // This header shares the image's memory unless it was cloned; both must let go before the
        // pixels can be freed.
        pixels.release();
        uploadNothing();
        return;
    }
    pixels.release();
    image.reset();
}

// Fills the texture that is currently bound, so bindTexture has to bind it first. A failure even
// with one texel throws.
void textureBlenderFrame::uploadNothing()
{
    // Transparent black everywhere: the photo weighs nothing in the blend, as if it had not been
    // given.
    colourless = true;
    image.reset();
    const GLubyte none[4] = {0, 0, 0, 0};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, none);
    if (glGetError() != GL_NO_ERROR)
        throw std::runtime_error("textureBlenderFrame(): can't bind a texture");
}

// Packs the usable flag of each face into one bit and frees the flag bytes. Only the 64-bit words
// from the first to the last usable face are kept: with faces 130 and 200 usable, the first word
// is 2 and two words are stored, with bit 2 set in one and bit 8 in the other. A second call would
// find no flags and empty the bits.
void textureBlenderFrame::keepUsableBitsOnly()
{
    const std::size_t faces = faceFlags.size();
    // A first equal to the face count means that no usable face was found; the bits then stay
    // empty.
    std::size_t first = faces, last = 0;
    for (std::size_t f = 0; f < faces; ++f)
        if (test(FaceUsable, f)) {
            first = std::min(first, f);
            last = f;
        }
    std::vector<std::uint64_t> bits(first < faces ? (last >> 6) - (first >> 6) + 1 : 0, 0);
    for (std::size_t f = first; f < faces && f <= last; ++f)
        if (test(FaceUsable, f))
            bits[(f >> 6) - (first >> 6)] |= std::uint64_t(1) << (f & 63);
    usableFaces.swap(bits);
    usableFirstWord = first < faces ? first >> 6 : 0;
    flaggedFaces = faces;
    // Swapping with a temporary gives the memory back, where clear would keep the capacity.
    std::vector<std::uint8_t>().swap(faceFlags);
}

// Sets up zero weights for the listed vertices only. The region may be unsorted and hold
// duplicates, but its indices must lie below the vertex count, which is not checked here. For 70,
// 130 and 65 the first word is 1, the two words hold bits 1 and 6, and bit 2, the running counts
// are 0 and 2, and three weights are stored.
void vertexWeightMap::assignRegion(std::size_t vertices, const std::vector<std::uint32_t>& region)
{
    clear();
    vertices_ = vertices;
    if (region.empty())
        return;
    const auto [low, high] = std::minmax_element(region.begin(), region.end());
    firstWord_ = *low >> 6;
    bits_.assign((*high >> 6) - firstWord_ + 1, 0);
    for (const std::uint32_t v : region)
        bits_[(v >> 6) - firstWord_] |= std::uint64_t(1) << (v & 63);
    // Each entry counts the set bits in the words before it. Adding the set bits below a vertex
    // within its own word gives the place of its weight, so weights lie in vertex order.
    before_.resize(bits_.size());
    std::uint32_t count = 0;
    for (std::size_t w = 0; w < bits_.size(); ++w) {
        before_[w] = count;
        count += static_cast<std::uint32_t>(__builtin_popcountll(bits_[w]));
    }
    weights_.assign(count, 0);
}

void vertexWeightMap::clear()
{
    vertices_ = 0;
    firstWord_ = 0;
    std::vector<std::uint64_t>().swap(bits_);
    std::vector<std::uint32_t>().swap(before_);
    std::vector<std::uint8_t>().swap(weights_);
}

std::vector<std::uint8_t> vertexWeightMap::dense() const
{
    std::vector<std::uint8_t> out(vertices_, 0);
    for (std::size_t v = 0; v < vertices_; ++v)
        out[v] = (*this)[v];
    return out;
}

// Counts capacity, not size, as that is what the vectors really occupy; a weight is one byte.
std::size_t vertexWeightMap::heldBytes() const
{
    return bits_.capacity() * sizeof(std::uint64_t) + before_.capacity() * sizeof(std::uint32_t) + weights_.capacity();
}

// Sums in double and divides in float. A zero divisor is not caught here, and its sign is lost, so
// the result alone does not tell on which side of the camera the point lies.
point2f textureBlenderFrame::project(const point3f& p) const
{
    const double* A = ndcMatrix;
    const double px = p[0], py = p[1], pz = p[2];
    const float x = static_cast<float>(A[0] * px + A[1] * py + A[2] * pz + A[3]);
    const float y = static_cast<float>(A[4] * px + A[5] * py + A[6] * pz + A[7]);
    const float w = static_cast<float>(A[8] * px + A[9] * py + A[10] * pz + A[11]);
    const float inverse = 1.f / w;
    return point2f(x * inverse, y * inverse);
}

// Measured towards the camera's position, not along its viewing axis. The normal is taken as unit
// length; surfaces facing away give 0.
double textureBlenderFrame::viewCosine(const point3f& p, const point3f& normal) const
{
    point3f d(cameraPosition[0] - p[0], cameraPosition[1] - p[1], cameraPosition[2] - p[2]);
    d *= 1.f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float c = d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2];
    // A point exactly at the camera makes the cosine NaN, which fails this comparison and gives 0.
    return static_cast<double>(c > 0.f ? c : 0.f);
}

float textureBlenderFrame::correctionAt(const point2f& q, float distance) const
{
    if (!photoCorrection)
        return 1.f;
    // The table is addressed from 0 to 1, so the projected position is shifted and halved: (0,
    // -0.5) becomes (0.5, 0.25).
    return photoCorrection->lookup(Eigen::Vector2f((q[0] + 1.f) * 0.5f, (q[1] + 1.f) * 0.5f), distance);
}

// ---- the blender's buffers ----

textureBlender::textureBlender(std::vector<textureBlenderFrame> framesIn, std::shared_ptr<qelta::types::triMesh> meshIn,
                               const textureBlendSettings& settingsIn)
    : frames(std::move(framesIn)), mesh(std::move(meshIn)), settings(settingsIn)
{
    glGetError();
    const bool cloud = mesh->getDataType() == qelta::types::triMesh::pointCloud;
    const std::size_t vertices = mesh->getPointCount();
    faceCount_ = cloud ? 0 : mesh->triangleIndices().count;

    GLuint name = 0;
    glGenBuffers(1, &name);
    vertexBuffer_ = name;
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // Twelve bytes are one vertex of three floats, and below one face of three 32-bit indices.
    platform::driverReads(mesh->getPoints(), vertices * 12);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices * 12), mesh->getPoints(), GL_STATIC_DRAW);
    name = 0;
    glGenBuffers(1, &name);
    indexBuffer_ = name;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    if (faceCount_)
        platform::driverReads(mesh->getTriangleIndices(), faceCount_ * 12);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(faceCount_ * 12),
                 faceCount_ ? mesh->getTriangleIndices() : nullptr, GL_STATIC_DRAW);
    bindMeshBuffers();
    // One check covers both buffers and their binding, as OpenGL keeps an error until it is read.
    if (glGetError() != GL_NO_ERROR) {
        // The destructor does not run for a constructor that throws.
        const GLuint buffers[2] = {vertexBuffer_, indexBuffer_};
        glDeleteBuffers(2, buffers);
        vertexBuffer_ = indexBuffer_ = 0;
        throw std::runtime_error("error during allocation video memory");
    }
}

// Needs the context current. The members are released by hand so that their OpenGL objects go
// here, in a fixed order.
textureBlender::~textureBlender()
{
    if (vertexBuffer_) {
        glDisableClientState(GL_VERTEX_ARRAY);
        const GLuint name = vertexBuffer_;
        glDeleteBuffers(1, &name);
    }
    if (indexBuffer_) {
        const GLuint name = indexBuffer_;
        glDeleteBuffers(1, &name);
    }
    releaseDepthTests();
    program_.reset();
    maskProgram_.reset();
    frameBuffer.reset();
    mesh.reset();
    frames.clear(); // each frame deletes its photo texture
}

// The depth pass draws from these; state changes in between (the blending program's client
// state among them) are not relied on to leave them alone.
void textureBlender::bindMeshBuffers()
{
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // The null pointer is an offset of 0 into the buffer bound to GL_ARRAY_BUFFER at this call, so
    // the binding has to come first.
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
}

} // namespace qelta::algorithms
