// Geometry helpers of the view that the object model uses for the render block of a frame.
#pragma once

#include <QtPlugin>
#include <cstdint>

struct FrameRenderData;

class IDataCalculations {
public:
    virtual ~IDataCalculations() = default;
    // Box, centre and radius 0, the four matrices identity.
    virtual const FrameRenderData* GetConstantBlock() = 0;
    // Clears box, centre and radius; with `fillMatrices` derives the float transform and the
    // normal matrices from the block's transform. False without points; otherwise the box of the
    // eight corners of the points' box after the transform, its centre and a bounding radius.
    virtual bool ComputeBounds(const float* xyz, std::int64_t count, FrameRenderData* block, bool fillMatrices) = 0;
};
Q_DECLARE_INTERFACE(IDataCalculations, "IDataCalculations")
