// The camera of one 3D scene as its scene, controller and widget see it: bounds, viewport, an
// orthographic trackball with zoom and pan, the matrices drawn with, conversions between pixels
// and model space, and the picking state that makes the point under the cursor the rotation
// centre. Operations that need a viewport, bounds or an invertible matrix answer false (without
// writing their output) when there is none. `IModelScenePositionProvider` is how a camera and a
// controller reach their scene.
#pragma once

#include <QMatrix4x4>
#include <QPoint>
#include <QVector3D>
#include <cstdint>

// Centre, radius and extent of what a scene shows; matrices exist only while radius and extent
// are positive (the scenes pass four times the radius as extent).
struct SceneBounds {
    float centre[3] = {0.f, 0.f, 0.f};
    float radius = 0.f;
    float extent = 0.f;
};

// A picked point as the scene reports it: the first word is the caller's and left alone.
struct PickRecord {
    std::uint32_t word = 0;
    float x = 0.f;
    float y = 0.f;
    float z = 0.f;
};

class IModelScenePositionProvider {
public:
    virtual ~IModelScenePositionProvider() = default;
    // Switches the scene's brush off.
    virtual void ResetPick() = 0;
    // The surface point under the cursor into x, y, z; whether there is one.
    virtual bool GetPickedPoint(PickRecord& record) = 0;
    virtual bool MarkSegment(const QVector3D& start, const QVector3D& end, const QVector3D& screenNormal,
                             float radius) = 0;
    virtual bool ApplyStroke(const QVector3D& start, const QVector3D& end, const QVector3D& direction,
                             float radius) = 0;
};

class IModelScenePosition {
public:
    virtual ~IModelScenePosition() = default;
    virtual void SetBounds(const SceneBounds& bounds) = 0;
    virtual void SetViewport(int width, int height) = 0;
    // One zoom factor per call: positive steps zoom in, negative out; false at the limits.
    virtual bool Zoom(int step) = 0;
    virtual void Rotate(const QPoint& delta) = 0;
    virtual void Pan(const QPoint& delta) = 0;
    virtual void ResetView() = 0;
    virtual void SetCursor(const QPoint& pixel) = 0;
    virtual QMatrix4x4 GetMvpMatrix(int view) = 0;
    virtual QMatrix4x4 GetNormalMatrix(int view) = 0;
    // The model point on the view's middle depth plane under a pixel.
    virtual bool Unproject(const QPoint& pixel, QVector3D& point) = 0;
    virtual bool UnprojectCursor(QVector3D& point) = 0;
    // Normalised device x, y of a pixel (z 0).
    virtual bool ToNormalized(const QPoint& pixel, QVector3D& normalized) = 0;
    virtual float PixelScale(unsigned length) = 0;
    virtual bool GetViewDirection(QVector3D& direction) = 0;
    // Whether anything changed; switching picking off switches the scene's brush off.
    virtual bool SetPickState(bool active, bool hover) = 0;
    virtual bool IsPickActive() = 0;
    virtual bool IsPickHover() = 0;
    virtual bool GetPickedPoint(QVector3D& point) = 0;
    virtual bool GetPickedScreenPoint(QVector3D& point) = 0;
    virtual void UpdatePick(bool keep) = 0;
    virtual void TakeChanged(bool* changed) = 0;
    virtual float GetPolylineHalfwidth() = 0;
    virtual float GetWireframeHalfwidth() = 0;
};
