// The keypoints of one frame: a cloud of keypoint positions with normals, read through the cloud
// views, that also knows whether detection ran for the frame and can hand itself to a frame
// container as frame parts. A keypoint cloud that does not keep its own owner pointer or saver
// gets these defaults: the pointer is kept here, and saving writes the points and normals as a
// VectorCloud would. `EmptyKeypoints` stands for a frame without keypoints. Nothing here throws
// except saving (see VectorCloud).
#pragma once

#include <memory>
#include <string>

#include "scanner/clouds/Cloud.h"

namespace scanner {

// The frame container's side of storing a frame part.
class FramePartWriter {
public:
    virtual ~FramePartWriter() = default;
    virtual void writeDocument(const std::string& name, const document::Binary& document) = 0;
    virtual void writeCloud(const std::string& name, std::shared_ptr<Cloud> cloud) = 0;
};

class FramePart {
public:
    virtual ~FramePart() = default;
    virtual void store(FramePartWriter& writer) const = 0;
};

class Keypoints : public Cloud, public FramePart {
public:
    void save(OutputDir& dir, const boost::filesystem::path& name) const override;
    void setUserData(void* data) override { userData_ = data; }
    void* getUserData() const override { return userData_; }
    // True when keypoint detection has been run for the frame.
    virtual bool isDetected() const = 0;
    // Stores nothing unless a kind of keypoints has parts to store.
    void store(FramePartWriter&) const override {}

private:
    void* userData_ = nullptr;
};

// No points and no normals; keeps no owner pointer; saves and stores nothing.
class EmptyKeypoints : public Keypoints {
public:
    explicit EmptyKeypoints(bool detected) : detected_(detected) {}

    void save(OutputDir&, const boost::filesystem::path&) const override {}
    CloudPoints getPoints() const override { return {}; }
    CloudPoints getNormals() const override { return {}; }
    void setUserData(void*) override {}
    void* getUserData() const override { return nullptr; }
    bool isDetected() const override { return detected_; }

private:
    bool detected_;
};

} // namespace scanner
