// A stage callback for tests that read only what a stage reports: it holds no settings (every read
// fails, so the stage keeps its defaults) and takes no results.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/IAlgorithmCallback.h"

namespace testsupport {

class reportOnlyCallback : public IAlgorithmCallback {
public:
    bool AddResults(std::vector<std::uint64_t>, int, std::vector<std::shared_ptr<qelta::types::scan>>*) override
    {
        return false;
    }
    bool GetDoubleParameter(int, double*) override { return false; }
    bool GetFloatParameter(int, float*) override { return false; }
    bool GetIntParameter(int, int*) override { return false; }
    bool GetStringParameter(int, std::string*) override { return false; }
    bool GetBoolParameter(int, bool*) override { return false; }
    bool ReplaceScanMeshes(std::uint64_t, std::shared_ptr<qelta::types::scan>) override { return false; }
};

} // namespace testsupport
