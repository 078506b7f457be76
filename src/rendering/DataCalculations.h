// The registry's geometry helper service (no initialisation needed).
#pragma once

#include <QObject>

#include "rendering/IDataCalculations.h"

class DataCalculations : public QObject, public IDataCalculations {
    Q_OBJECT
    Q_INTERFACES(IDataCalculations)

public:
    const FrameRenderData* GetConstantBlock() override;
    bool ComputeBounds(const float* xyz, std::int64_t count, FrameRenderData* block, bool fillMatrices) override;
};
