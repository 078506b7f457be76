// The stage dispatcher with its algorithms given: `runSdkAlgorithm` runs it with the algorithms
// of this build (`builtInStageAlgorithms`); tests give their own. Same arguments and results as
// `runSdkAlgorithm`; never throws.
#pragma once

#include "processing/runSdkAlgorithm.h"
#include "processing/stageAlgorithms.h"

bool runSdkAlgorithmWith(const StageAlgorithmFactory& algorithms, int stage, const SdkScanList& scansA,
                         std::vector<std::uint64_t> idsA, const SdkScanList& scansB,
                         std::vector<std::uint64_t> idsB, double* transforms, int threads,
                         IAlgorithmCallback* callback, qelta::types::iProgress* progress,
                         qelta::types::iCancel* cancel);
