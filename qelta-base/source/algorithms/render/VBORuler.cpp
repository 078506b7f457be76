/*
 * Keeps a flat list of model-space points in which entries 2k and 2k+1 form one segment, with a
 * parallel list of selection flags. Each edit of the points changes the CPU list first and then
 * upload refreshes the GPU copy, which is used only for the lines. Markers and labels are placed
 * on the CPU instead: draw projects their anchor to the screen and applies the overlay matrix
 * there, so the model's zoom does not scale them. Both matrices must be set before draw, and the
 * model matrix before pickPoint too.
 */
#include "algorithms/render/VBORuler.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>

#include "algorithms/render/VBOLabel.h"
#include "algorithms/render/VBOSphere.h"
#include "algorithms/render/glFunctions.h"
#include "algorithms/render/glTable.h"

namespace qelta::algorithms {

namespace {

const char* const kLineVertex = R"GLSL(#version 430 core
layout(location = 0) in vec3 VertexPosition;
uniform mat4 MVP;
void main()
{
    gl_Position = MVP * vec4(VertexPosition, 1.0);
}
)GLSL";

const char* const kLineFragment = R"GLSL(#version 430 core
layout(location = 0) out vec4 FragColor;
void main()
{
    FragColor = vec4(1.0, 0.0, 0.0, 1.0);
}
)GLSL";

using Matrix = std::array<float, 16>;  // column by column

Matrix matrixProduct(const Matrix& a, const Matrix& b)
{
    // Element (row, column) sits at index column * 4 + row. The result is a times b, so b acts on
    // a vector first; swapping the arguments changes the placement in draw.
    Matrix r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0.f;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    return r;
}

Matrix translation(float x, float y, float z)
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// (x, y, z) / w of the point under a column-major matrix.
std::array<float, 3> project(const Matrix& m, const VBORuler::Point& p)
{
    float q[4];
    for (int r = 0; r < 4; ++r)
        q[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    // A zero w is replaced by 1 to avoid dividing by zero. This also covers a matrix that is still
    // all zeros, which sends every point to (0, 0, 0).
    const float w = q[3] != 0.f ? q[3] : 1.f;
    return {q[0] / w, q[1] / w, q[2] / w};
}

} // namespace

std::string VBORuler::lengthText(double value, const std::string& decimalPoint)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f mm", value);
    std::string shown = text;
    // Only the first point is replaced: 12.3456 is formatted as "12.346 mm" and becomes "12,346
    // mm" with a comma. Text without a point, such as that of a NaN, is returned as it is.
    const std::size_t point = shown.find('.');
    if (point != std::string::npos)
        shown.replace(point, 1, decimalPoint);
    return shown;
}

VBORuler::VBORuler() : pointsBuffer_(GL_ARRAY_BUFFER), vertexArray_(GL_VERTEX_ARRAY)
{
    marker_ = std::make_unique<VBOSphere>(0.01f, 10, 10);
    labelProgram_ = buildLabelProgram();
    program_.addShader(kLineVertex, GL_VERTEX_SHADER);
    program_.addShader(kLineFragment, GL_FRAGMENT_SHADER);
    program_.link();
    program_.validate();
    vertexArray_.bind();
    pointsBuffer_.bind();
    gl.EnableVertexAttribArray(0);
    // The vertex array remembers the buffer bound at this moment, so pointsBuffer_ has to be bound
    // first. Later uploads refill the same buffer name and need no new attribute setup.
    gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.BindVertexArray(0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    marker_->color = {{1.f, 0.f, 0.f, 1.f}};
    label_ = std::make_unique<VBOLabel>(0, 0.06f, 0.06f, 1, 1);
}

VBORuler::~VBORuler()
{
    label_.reset();
    labelProgram_.reset();
    marker_.reset();
}

void VBORuler::setMVP(const float* mvp)
{
    std::memcpy(mvp_.data(), mvp, sizeof(float) * 16);
}

void VBORuler::setOverlayMatrix(const float* matrix)
{
    std::memcpy(overlayMatrix_.data(), matrix, sizeof(float) * 16);
}

void VBORuler::upload()
{
    // A single point makes no line, and draw skips the line pass below two points, so old buffer
    // contents are not shown.
    if (points_.size() < 2)
        return;
    pointsBuffer_.bind();
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points_.size() * sizeof(Point)), points_.data(),
                  GL_STATIC_DRAW);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

void VBORuler::addPoint(const Point& p)
{
    for (bool s : selected_)
        if (s)
            return;
    points_.push_back(p);
    selected_.push_back(false);
    upload();
}

void VBORuler::pickPoint(float x, float y)
{
    // Resetting all flags first and stopping at the first hit keeps at most one point selected,
    // which moveSelected and removeSelected rely on.
    selected_.assign(points_.size(), false);
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const auto q = project(mvp_, points_[i]);
        // The distance is in normalised units, so the pick area follows the viewport's shape: at
        // 1000 x 500 pixels a radius of 0.02 reaches 10 pixels sideways but 5 up or down.
        if (std::hypot(q[0] - x, q[1] - y) < pickRadius_) {
            selected_[i] = true;
            return;
        }
    }
}

void VBORuler::moveSelected(const Point& p)
{
    for (std::size_t i = 0; i < points_.size(); ++i)
        if (selected_[i]) {
            points_[i] = p;
            upload();
            return;
        }
}

void VBORuler::removeSelected()
{
    for (std::size_t i = 0; i < points_.size(); ++i)
        if (selected_[i]) {
            // Rounds down to the start of the pair: index 3 gives first 2 and last 4. For index 4
            // of 5 points, last is cut to 5 and the lone point goes. Erasing whole pairs keeps the
            // later segments paired as before.
            const std::size_t first = i - i % 2;
            const std::size_t last = std::min(first + 2, points_.size());
            points_.erase(points_.begin() + static_cast<std::ptrdiff_t>(first),
                          points_.begin() + static_cast<std::ptrdiff_t>(last));
            selected_.erase(selected_.begin() + static_cast<std::ptrdiff_t>(first),
                            selected_.begin() + static_cast<std::ptrdiff_t>(last));
            upload();
            return;
        }
}

void VBORuler::clear()
{
    points_.clear();
    selected_.clear();
}

void VBORuler::setLabelText(double value)
{
    const cv::Mat image = VBOLabel::lengthImage(lengthText(value, decimalPoint_));
    label_->setImage(image);
    // Starting again from the overlay matrix keeps the width factor from piling up over successive
    // labels. An image of 300 x 60 pixels widens the quad by 5; an empty one leaves it unscaled.
    labelMatrix_ = overlayMatrix_;
    if (image.rows > 0)
        labelMatrix_[0] *= static_cast<float>(image.cols) / static_cast<float>(image.rows);
}

void VBORuler::draw()
{
    gl.Disable(GL_DEPTH_TEST);
    if (points_.size() >= 2) {
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        setLineWidth(2.f);
        program_.use();
        program_.setUniformMatrix4("MVP", mvp_.data());
        vertexArray_.bind();
        gl.DrawArrays(GL_LINES, 0, static_cast<GLsizei>(points_.size()));
        gl.Disable(GL_BLEND);
        setLineWidth(1.f);
        gl.BindVertexArray(0);
        gl.UseProgram(0);
    }
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const auto c = project(mvp_, points_[i]);
        // The overlay matrix acts first, around the origin, and the shift to the projected point
        // follows, so the shift itself is not scaled.
        const Matrix m = matrixProduct(translation(c[0], c[1], c[2]), overlayMatrix_);
        marker_->color = selected_[i] ? std::array<float, 4>{{0.f, 1.f, 0.f, 1.f}}
                                      : std::array<float, 4>{{1.f, 0.f, 0.f, 1.f}};
        marker_->setMVP(m.data());
        marker_->draw();
        // The sphere switches blending off; the depth test stays off for the overlay.
        gl.Disable(GL_DEPTH_TEST);
    }
    // Rotation of -pi/2 about x turns the quad from the x-z plane into the screen plane.
    const Matrix turn = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    // The integer division leaves out an unpaired last point: five points give two labels, and the
    // fifth has only its marker.
    for (std::size_t k = 0; k < points_.size() / 2; ++k) {
        const Point& a = points_[2 * k];
        const Point& b = points_[2 * k + 1];
        const Point mid = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
        const auto c = project(mvp_, mid);
        // All segments share one label object, so its image and matrix are rebuilt just before
        // each label is drawn.
        setLabelText(std::sqrt(static_cast<double>((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                                   (a[2] - b[2]) * (a[2] - b[2]))));
        const Matrix m = matrixProduct(matrixProduct(translation(c[0], c[1], c[2]), labelMatrix_), turn);
        labelProgram_->use();
        labelProgram_->setUniformMatrix4("MVP", m.data());
        label_->draw();
        gl.Disable(GL_DEPTH_TEST);
    }
    gl.Enable(GL_DEPTH_TEST);
}

} // namespace qelta::algorithms
