// The ruler of the 3D view: pairs of model-space points, each pair drawn as a red segment with a
// sphere marker at each end and a label with the segment's length and its unit ("%.3f mm") at its
// midpoint, on top of the model and at a constant size on screen. The scene gives it its matrices
// every frame; the controller adds points, picks one near a screen position (selected: green),
// moves the selected one and removes its segment. While a point is selected no point is added.
// Throws the ShaderProgram texts when it cannot be built.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/render/GLObject.h"
#include "algorithms/render/ShaderProgram.h"

namespace qelta::algorithms {

class VBOSphere;
class VBOLabel;

class VBORuler {
public:
    using Point = std::array<float, 3>;

    VBORuler();
    ~VBORuler();
    VBORuler(const VBORuler&) = delete;
    VBORuler& operator=(const VBORuler&) = delete;

    void setMVP(const float* mvp);
    void setOverlayMatrix(const float* matrix);
    void addPoint(const Point& p);
    // Selects the first point whose projection lies less than the pick radius from (x, y)
    // (normalised device coordinates); clears the selection otherwise.
    void pickPoint(float x, float y);
    void moveSelected(const Point& p);
    // Removes the segment that holds the selected point.
    void removeSelected();
    void clear();
    void draw();

    const std::vector<Point>& points() const { return points_; }
    const std::vector<bool>& selected() const { return selected_; }
    // The text drawn for a length, in millimetres (the unit of scans and of every length setting),
    // with the decimal point the window's language writes ("12,346 mm" in German).
    static std::string lengthText(double value, const std::string& decimalPoint = ".");
    void setDecimalPoint(const std::string& point) { decimalPoint_ = point; }

private:
    void upload();
    void setLabelText(double value);

    ShaderProgram program_;
    GLObject pointsBuffer_;
    GLObject vertexArray_;
    std::vector<Point> points_;
    std::vector<bool> selected_;
    float pickRadius_ = 0.02f;
    std::string decimalPoint_ = ".";
    std::unique_ptr<VBOSphere> marker_;
    std::unique_ptr<ShaderProgram> labelProgram_;
    std::unique_ptr<VBOLabel> label_;
    std::array<float, 16> mvp_{};
    std::array<float, 16> overlayMatrix_{};
    std::array<float, 16> labelMatrix_{};
};

} // namespace qelta::algorithms
