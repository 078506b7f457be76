// The keypoint cloud of one frame: positions with normals, read through the cloud views. A
// keypoint cloud that does not keep its own owner pointer or saver gets these defaults: the
// pointer is kept here, and saving writes the points and normals as a VectorCloud would.
#pragma once

#include "scanner/clouds/Cloud.h"

namespace scanner {

class Keypoints : public Cloud {
public:
    void save(OutputDir& dir, const boost::filesystem::path& name) const override;
    void setUserData(void* data) override { userData_ = data; }
    void* getUserData() const override { return userData_; }

private:
    void* userData_ = nullptr;
};

} // namespace scanner
