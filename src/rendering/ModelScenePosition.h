// The camera of one 3D scene (see IModelScenePosition). The projection is orthographic: a model
// point is moved so that the rotation centre (anchor) is at the origin, turned by the trackball
// rotation, zoomed, scaled by 1 / radius, corrected for the aspect ratio so that the shorter side
// of the view spans the unit sphere, shifted back by the anchor offset, mirrored in z, panned, and
// its depth compressed into 0.5 +/- 0.5 x min(aspect factors). Only view 0 is computed; views 1
// and 2 keep zero matrices. Until bounds and viewport are positive every matrix is zero.
#pragma once

#include "rendering/IModelScenePosition.h"

class ModelScenePosition : public IModelScenePosition {
public:
    ModelScenePosition();

    void SetProvider(IModelScenePositionProvider* provider) { provider_ = provider; }

    void SetBounds(const SceneBounds& bounds) override;
    void SetViewport(int width, int height) override;
    bool Zoom(int step) override;
    void Rotate(const QPoint& delta) override;
    void Pan(const QPoint& delta) override;
    void ResetView() override;
    void SetCursor(const QPoint& pixel) override;
    QMatrix4x4 GetMvpMatrix(int view) override;
    QMatrix4x4 GetNormalMatrix(int view) override;
    bool Unproject(const QPoint& pixel, QVector3D& point) override;
    bool UnprojectCursor(QVector3D& point) override;
    bool ToNormalized(const QPoint& pixel, QVector3D& normalized) override;
    float PixelScale(unsigned length) override;
    bool GetViewDirection(QVector3D& direction) override;
    bool SetPickState(bool active, bool hover) override;
    bool IsPickActive() override { return pickActive_; }
    bool IsPickHover() override { return pickHover_; }
    bool GetPickedPoint(QVector3D& point) override;
    bool GetPickedScreenPoint(QVector3D& point) override;
    void UpdatePick(bool keep) override;
    void TakeChanged(bool* changed) override;
    float GetPolylineHalfwidth() override { return polylineHalfwidth_; }
    float GetWireframeHalfwidth() override { return wireframeHalfwidth_; }

    // Read access for the scenes and tests.
    int width() const { return width_; }
    int height() const { return height_; }
    QPoint cursor() const { return cursor_; }
    double zoom() const { return zoom_; }
    const SceneBounds& bounds() const { return bounds_; }

private:
    void recompute();
    bool insideViewport(const QPoint& pixel) const;
    QVector3D normalizedOf(const QPoint& pixel) const;

    SceneBounds bounds_;
    int width_ = 0;
    int height_ = 0;
    double zoom_ = 1.0;
    QMatrix4x4 rotation_;
    QMatrix4x4 unitScale_;
    QVector3D pan_;
    QPoint cursor_{-1, -1};
    QMatrix4x4 mvp_[3];
    QMatrix4x4 normal_[3];
    float polylineHalfwidth_ = 0.f;
    float wireframeHalfwidth_ = 0.f;
    IModelScenePositionProvider* provider_ = nullptr;
    PickRecord pick_;
    bool picked_ = false;
    bool pickActive_ = false;
    bool pickHover_ = false;
    QVector3D anchor_;
    QVector3D anchorOffset_;
    bool anchorValid_ = false;
    bool changed_ = true;
};
