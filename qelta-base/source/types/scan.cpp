#include "types/scan.h"

#include <algorithm>
#include <stdexcept>

namespace qelta::types {

std::shared_ptr<scan> scan::create(int id)
{
    return std::shared_ptr<scan>(new scan(id));
}

const double* scan::getCameraMatrix() const
{
    return cameraMatrix_.data();
}

void scan::setCameraMatrix(const double* m)
{
    std::copy(m, m + 12, cameraMatrix_.begin());
}

void scan::checkIndex(int i) const
{
    if (i < 0 || i >= frameCount())
        throw std::invalid_argument("array index out of range");
}

void scan::addFrame(std::shared_ptr<triMesh> mesh, const double* transform)
{
    matrix4d m;
    std::copy(transform, transform + 16, m.begin());
    // Room for one more in both lists before either grows, so a failed allocation changes
    // neither; the room grows geometrically, since reserving exactly one more would copy every
    // transform on each frame added and make loading a long scan grow with its square.
    const auto room = [](auto& list) {
        if (list.size() == list.capacity())
            list.reserve(std::max<std::size_t>(8, 2 * list.size()));
    };
    room(frames_);
    room(frameTransforms_);
    frames_.push_back(std::move(mesh));
    frameTransforms_.push_back(m);
}

std::shared_ptr<triMesh>& scan::frameAt(int i)
{
    checkIndex(i);
    return frames_[static_cast<std::size_t>(i)];
}

const std::shared_ptr<triMesh>& scan::frameAt(int i) const
{
    checkIndex(i);
    return frames_[static_cast<std::size_t>(i)];
}

void scan::setFrame(int i, std::shared_ptr<triMesh> mesh)
{
    checkIndex(i);
    frames_[static_cast<std::size_t>(i)] = std::move(mesh);
}

double* scan::getFrameTransform(int i)
{
    checkIndex(i);
    return frameTransforms_[static_cast<std::size_t>(i)].data();
}

const double* scan::getFrameTransform(int i) const
{
    checkIndex(i);
    return frameTransforms_[static_cast<std::size_t>(i)].data();
}

void scan::setFrameTransform(int i, const double* m)
{
    checkIndex(i);
    std::copy(m, m + 16, frameTransforms_[static_cast<std::size_t>(i)].begin());
}

void scan::removeFrame(int i)
{
    checkIndex(i);
    frames_.erase(frames_.begin() + i);
    frameTransforms_.erase(frameTransforms_.begin() + i);
}

void scan::clearFrames()
{
    frames_.clear();
    frameTransforms_.clear();
}

void scan::setPhotoTabulation(std::shared_ptr<photoTabulation>& p)
{
    photoTabulation_ = std::move(p);
    p.reset();
}

void scan::setDistortion(std::shared_ptr<scanner::Distortion>& d)
{
    distortion_ = std::move(d);
    d.reset();
}

void scan::setTransform(const double* m)
{
    std::copy(m, m + 16, transform_.begin());
}

} // namespace qelta::types
