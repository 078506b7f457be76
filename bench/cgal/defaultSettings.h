// The stage callback of a new user's settings (the settings table's defaults) for the benchmarks
// that run a stage through the dispatcher on their own: it keeps the result the stage hands back
// (a new result object, or the meshes that replace the target's). Header-only.
#pragma once

#include <QDir>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

#include "settings/AppSettings.h"
#include "storage/IAlgorithmCallback.h"
#include "types/scan.h"

namespace peer {

class DefaultSettings : public IAlgorithmCallback {
public:
    DefaultSettings() : settings_(QDir::tempPath()) {}
    bool AddResults(std::vector<std::uint64_t>, int, std::vector<std::shared_ptr<qelta::types::scan>>* results) override
    {
        result = results && !results->empty() ? results->front() : nullptr;
        return result != nullptr;
    }
    bool GetDoubleParameter(int index, double* value) override { return get(index, value); }
    bool GetFloatParameter(int index, float* value) override { return get(index, value); }
    bool GetIntParameter(int index, int* value) override { return get(index, value); }
    bool GetStringParameter(int, std::string*) override { return false; }
    bool GetBoolParameter(int index, bool* value) override { return get(index, value); }
    bool ReplaceScanMeshes(std::uint64_t, std::shared_ptr<qelta::types::scan> scan) override
    {
        result = std::move(scan);
        return result != nullptr;
    }

    std::shared_ptr<qelta::types::scan> result;

private:
    template <class T>
    bool get(int index, T* value)
    {
        QVariant v;
        if (!settings_.GetDefaultValue(index, v) || !v.canConvert<T>())
            return false;
        *value = v.value<T>();
        return true;
    }
    AppSettings settings_;
};

} // namespace peer
