/*
 * Builds small grid meshes in memory and reads triangle files from the test data folder, which
 * gives mesh tests input with known values. makeGrid lays out the points first; its faces and
 * texture coordinates then refer to them by the same row-by-row numbering. readTriangleFile keeps
 * a file's text beside the numbers parsed from it, and objText writes those numbers out in a
 * second format.
 */
#include "support/meshFixtures.h"

#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace testsupport {

using qelta::types::point2f;
using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;
using qelta::types::triMeshKernel;

std::shared_ptr<triMesh> makeGrid(int columns, int rows, GridTexture texture, float step, float height,
                                  cv::Size imageSize)
{
    auto mesh = std::make_shared<triMesh>();
    std::vector<point3f> points;
    // The heights repeat over five levels from 0 to height: x = 1, y = 0 gives 7 % 5 = 2, so half
    // of height.
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x)
            points.emplace_back(x * step, y * step, height * static_cast<float>((x * 7 + y * 3) % 5) / 4.f);
    mesh->addVertices(points);
    std::vector<triangle> faces;
    // Must match the order in which the points were added: with 2 columns a row holds 3 vertices,
    // so (1, 1) is vertex 4.
    const auto at = [columns](int x, int y) { return static_cast<std::uint32_t>(y * (columns + 1) + x); };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            faces.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            faces.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    mesh->addFaces(faces);
    mesh->updateFaceIndices();
    if (texture == GridTexture::none)
        return mesh;

    auto image = std::make_shared<cv::Mat>(imageSize, CV_8UC3);
    for (int r = 0; r < image->rows; ++r)
        for (int c = 0; c < image->cols; ++c)
            image->at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<uchar>(c * 10), static_cast<uchar>(r * 15),
                                                   static_cast<uchar>((r * 31 + c * 17) % 256));
    triMeshKernel& k = mesh->kernel();
    if (texture == GridTexture::perVertex) {
        k.request_vertex_texcoords2D();
        for (int y = 0; y <= rows; ++y)
            for (int x = 0; x <= columns; ++x)
                k.set_texcoord2D(triMeshKernel::VertexHandle(static_cast<int>(at(x, y))),
                                 point2f(float(x) / columns, float(y) / rows));
    } else {
        auto& coords = mesh->photo().texCoords();
        auto& indices = mesh->photo().texCoordIndices();
        const auto& tris = mesh->triangleIndices();
        for (std::int64_t f = 0; f < tris.count; ++f) {
            triangle t;
            for (int c = 0; c < 3; ++c) {
                const point3f& p = points[tris[f][c]];
                // every corner gets a coordinate of its own, so neighbours never share one
                t[c] = static_cast<std::uint32_t>(coords.size());
                // Both values stay below 1: at the right edge of 2 columns, corner 2 gets (2 +
                // 0.5) / 3, about 0.83.
                coords.emplace_back((p[0] / step + 0.25f * c) / (columns + 1), (f + 0.3f * c) / (tris.count + 1));
            }
            indices.push_back(t);
        }
        mesh->photo().setOwnTexCoords(true);
    }
    mesh->photo().setImage(image);
    return mesh;
}

std::wstring wide(const std::string& utf8)
{
    return platform::wideFromUtf8(utf8);
}

bool sameImage(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm raises an error on images that differ in
    // them.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TriangleFile readTriangleFile(const std::string& name)
{
    TriangleFile file;
    std::ifstream in(std::string(TESSIK_TEST_DATA_DIR) + "/" + name);
    std::ostringstream whole;
    whole << in.rdbuf();
    file.text = whole.str();
    std::istringstream words(file.text);
    std::string word;
    std::size_t points = 0, triangles = 0;
    while (words >> word && word != "end_header")
        if (word == "element") {
            // An element not named vertex is taken as the triangles, so the header should declare
            // just these two.
            std::size_t count = 0;
            words >> word >> count;
            (word == "vertex" ? points : triangles) = count;
        }
    file.points.resize(points);
    // Each point must have exactly three values; a further property would shift the numbers read
    // after it.
    for (auto& p : file.points)
        words >> p[0] >> p[1] >> p[2];
    file.triangles.resize(triangles);
    for (auto& t : file.triangles) {
        int corners = 0;
        words >> corners >> t[0] >> t[1] >> t[2];
    }
    return file;
}

std::string objText(const TriangleFile& file)
{
    std::ostringstream text;
    // Nine significant digits bring a float back unchanged when the text is read.
    text.precision(9);
    for (const auto& p : file.points)
        text << "v " << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    // OBJ counts vertices from 1, so triangle 0 1 2 becomes "f 1 2 3".
    for (const auto& t : file.triangles)
        text << "f " << t[0] + 1 << ' ' << t[1] + 1 << ' ' << t[2] + 1 << '\n';
    return text.str();
}

} // namespace testsupport
