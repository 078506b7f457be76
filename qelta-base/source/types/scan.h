// One scan as the processing stages see it: frames (shared meshes) in order with one placement
// each, the placement of the whole scan and the texture-camera calibration. Frame accessors throw
// std::invalid_argument "array index out of range" for an index outside 0..frameCount()-1 and
// then change nothing. Always made through `create`.
#pragma once

#include <memory>
#include <vector>

#include "types/geometry.h"

namespace scanner {
class Distortion;
}

namespace qelta::types {

class triMesh;
class photoTabulation;

class scan {
public:
    static std::shared_ptr<scan> create(int id);
    virtual ~scan() = default;

    virtual const double* getCameraMatrix() const;
    virtual void setCameraMatrix(const double* m);

    int frameCount() const { return static_cast<int>(frames_.size()); }
    void addFrame(std::shared_ptr<triMesh> mesh, const double* transform);
    std::shared_ptr<triMesh>& frameAt(int i);
    const std::shared_ptr<triMesh>& frameAt(int i) const;
    void setFrame(int i, std::shared_ptr<triMesh> mesh);
    double* getFrameTransform(int i);
    const double* getFrameTransform(int i) const;
    void setFrameTransform(int i, const double* m);
    void removeFrame(int i);
    void clearFrames();

    // Both take the pointer over and leave the argument null.
    void setPhotoTabulation(std::shared_ptr<photoTabulation>& p);
    void setPhotoTabulation(std::shared_ptr<photoTabulation>&& p) { setPhotoTabulation(p); }
    void setDistortion(std::shared_ptr<scanner::Distortion>& d);
    void setDistortion(std::shared_ptr<scanner::Distortion>&& d) { setDistortion(d); }
    void setExposureFactor(float f) { exposureFactor_ = f; }

    int getId() const { return id_; }
    double* getTransform() { return transform_.data(); }
    const double* getTransform() const { return transform_.data(); }
    void setTransform(const double* m);
    const std::shared_ptr<photoTabulation>& getPhotoTabulation() const { return photoTabulation_; }
    const std::shared_ptr<scanner::Distortion>& getDistortion() const { return distortion_; }
    float getExposureFactor() const { return exposureFactor_; }

private:
    explicit scan(int id) : id_(id) {}
    void checkIndex(int i) const;

    std::vector<std::shared_ptr<triMesh>> frames_;
    std::vector<matrix4d> frameTransforms_;
    matrix4d transform_ = identity4d();
    matrix34d cameraMatrix_{};
    std::shared_ptr<photoTabulation> photoTabulation_;
    std::shared_ptr<scanner::Distortion> distortion_;
    float exposureFactor_ = 1.f;
    int id_;
};

} // namespace qelta::types
