// Small meshes for the mesh-file tests: a grid of squares split into triangles, with a texture
// image of known pixels mapped per vertex or per face corner, and triangle files of the test data.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "types/triMesh.h"

namespace testsupport {

enum class GridTexture { none, perVertex, perCorner };

// (columns + 1) x (rows + 1) vertices at (x, y, height(x, y)) spaced `step` apart from `origin`,
// 2 * columns * rows faces. Per vertex, vertex (x, y) maps to (x / columns, y / rows); per corner,
// every face has its own three coordinates (a seam at every edge), so some texture triple always
// differs from the face's vertex triple. A textured grid gets a 3-channel image of `imageSize`
// pixels with a different colour in every pixel.
std::shared_ptr<qelta::types::triMesh> makeGrid(int columns, int rows, GridTexture texture, float step = 1.f,
                                                 float height = 0.f, cv::Size imageSize = cv::Size(24, 16));

// The text, points and triangles of an ASCII PLY triangle file of tests/data.
struct TriangleFile {
    std::string text;
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<int, 3>> triangles;
};
TriangleFile readTriangleFile(const std::string& name);
// The same points and triangles as OBJ text.
std::string objText(const TriangleFile& file);

// A UTF-8 test path as the wide file name the mesh file functions take.
std::wstring wide(const std::string& utf8);

// Same size, type and every pixel.
bool sameImage(const cv::Mat& a, const cv::Mat& b);

} // namespace testsupport
