// The stage dispatcher: runs one processing stage (an `ESdkAlgorithm` code, 0-11) on scans the
// surface store gathered, with the stage's parameters read by setting index through the
// callback, and hands the results back through the callback. Returns true only when the stage
// ran and its results were accepted; every failure (missing setting, stage not available in this
// build, algorithm failure or cancellation, an exception from a stage) is logged on standard
// output and gives false. Nothing is thrown to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qelta::types {
class scan;
class iProgress;
class iCancel;
} // namespace qelta::types

class IAlgorithmCallback;

using SdkScanList = std::vector<std::shared_ptr<qelta::types::scan>>;

// scansA: registration, filtering and reconstruction input (stages 0-4), the photo scans of
//         texturing and selection transfer (stages 9, 11).
// idsA:   the source keys a reconstruction result is filed under (stage 4).
// scansB: the scans stages 5-9 and 11 change or texture (5 takes all, the others exactly one).
// idsB:   stages 5-7 replace the meshes of idsB[0]; texturing files its result under idsB.
// transforms: null, or room for 16 doubles per frame of scansA; registration writes each
//         frame's new pose there, row by row, scans and frames in order.
// threads: parts for the algorithm runner, 0 = one per processor.
// progress, cancel: may be null.
bool runSdkAlgorithm(int stage, const SdkScanList& scansA, std::vector<std::uint64_t> idsA,
                     const SdkScanList& scansB, std::vector<std::uint64_t> idsB, double* transforms,
                     int threads, IAlgorithmCallback* callback, qelta::types::iProgress* progress,
                     qelta::types::iCancel* cancel);
