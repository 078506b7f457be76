// Placeholder for the stage dispatcher until its stages are built into this program: every stage
// reports failure, so no processing result is ever taken for a success. The dispatcher proper
// replaces this file.
#include "processing/runSdkAlgorithm.h"

bool runSdkAlgorithm(int, const SdkScanList&, std::vector<std::uint64_t>, const SdkScanList&,
                     std::vector<std::uint64_t>, double*, int, IAlgorithmCallback*, qelta::types::iProgress*,
                     qelta::types::iCancel*)
{
    return false;
}
