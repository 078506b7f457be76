/*
 * Saves keypoints through a temporary VectorCloud copy, whose length check and formats apply.
 */
#include "scanner/keypoints/Keypoints.h"

#include "scanner/clouds/VectorCloud.h"

namespace scanner {

void Keypoints::save(OutputDir& dir, const boost::filesystem::path& name) const
{
    VectorCloud(*this).save(dir, name);
}

} // namespace scanner
