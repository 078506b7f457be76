// A small textured quad that shows a text rendered into an image: the numbered labels of picked
// points in the align views and the length labels of the ruler. The quad lies in the x-z plane,
// centred on the origin; it is drawn over everything (no depth test) with alpha blending by the
// label program (buildLabelProgram), which the caller makes current with "MVP" set. Made, drawn
// and destroyed with the view's context current.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <opencv2/core.hpp>

#include "algorithms/render/Drawable.h"
#include "algorithms/render/ShaderProgram.h"

namespace qelta::algorithms {

class VBOLabel : public Drawable {
public:
    // A label showing `number`, a `width` x `height` quad of cols x rows cells.
    VBOLabel(int number, float width, float height, int cols, int rows);
    ~VBOLabel() override;

    // Replaces the texture by a 4-channel (blue, green, red, alpha) 8-bit image, row 0 at the bottom.
    void setImage(const cv::Mat& image);
    void draw() override;

    std::uint32_t indexCount() const { return indexCount_; }
    std::uint32_t vertexCount() const { return vertexCount_; }

    // The 128 x 128 image of a number: white text with a black core on transparency, blurred, flipped.
    static cv::Mat numberImage(int number);
    // The image of a length's text (the ruler's VBORuler::lengthText): white with a black core,
    // halved, flipped and blurred; as wide as the text needs.
    static cv::Mat lengthImage(const std::string& text);

private:
    std::uint32_t vertexArray_ = 0;
    std::uint32_t uvBuffer_ = 0;
    std::uint32_t positionsBuffer_ = 0;
    std::uint32_t indexBuffer_ = 0;
    std::uint32_t indexCount_ = 0;
    std::uint32_t vertexCount_ = 0;
    std::uint32_t texture_ = 0;
};

// Vertex attribute 0 position, 1 texture coordinate; uniforms "MVP" (and "NormalMatrix", unused);
// the colour of the sampler "Tex" on unit 0, alpha included.
std::unique_ptr<ShaderProgram> buildLabelProgram();

} // namespace qelta::algorithms
