/*
 * Turns mouse input, viewport size and model bounds into cached view and normal matrices, and maps
 * pixels back into model space. Calls that move the camera store their value and run recompute();
 * the queries then read or invert the cached result. UpdatePick() feeds a picked point back as the
 * rotation centre. Set the bounds before ResetView(), which takes its centre and radius from them.
 */
#include "rendering/ModelScenePosition.h"

#include <algorithm>
#include <cmath>

namespace {

// A default QMatrix4x4 is the identity, hence the fill. A zero matrix is singular, so inverting it
// in Unproject() or GetViewDirection() reports failure.
QMatrix4x4 zeroMatrix()
{
    QMatrix4x4 m;
    m.fill(0.f);
    return m;
}

} // namespace

ModelScenePosition::ModelScenePosition()
{
    for (int i = 0; i < 3; ++i) {
        mvp_[i] = zeroMatrix();
        normal_[i] = zeroMatrix();
    }
}

void ModelScenePosition::SetBounds(const SceneBounds& bounds)
{
    // The anchor and unit scale keep their old values until ResetView().
    bounds_ = bounds;
    recompute();
}

void ModelScenePosition::SetViewport(int width, int height)
{
    width_ = width;
    height_ = height;
    recompute();
}

void ModelScenePosition::recompute()
{
    if (width_ <= 0 || height_ <= 0 || bounds_.radius <= 0.f || bounds_.extent <= 0.f) {
        for (int i = 0; i < 3; ++i) {
            mvp_[i] = zeroMatrix();
            normal_[i] = zeroMatrix();
        }
        picked_ = false;
        return;
    }
    const float s = static_cast<float>(std::min(width_, height_));
    // The longer side gets the smaller factor: 800 x 400 gives ax 0.5 and ay 1.
    const float ax = s / static_cast<float>(width_);
    const float ay = s / static_cast<float>(height_);
    QMatrix4x4 a, z, f, t1, t2, p, d, o;
    a.scale(ax, ay, 1.f);
    z.scale(static_cast<float>(zoom_));
    f.scale(1.f, 1.f, -1.f);
    t1.translate(-anchor_);
    t2.translate(anchorOffset_);
    p.translate(pan_);
    // Dividing by zoom_ cancels the zoom already in z: with ax 0.5 a unit sphere about the anchor
    // covers depths 0.25 to 0.75 at any zoom.
    d.scale(1.f, 1.f, static_cast<float>(static_cast<double>(std::min(ax, ay)) * 0.5 / zoom_));
    o.translate(0.f, 0.f, 0.5f);
    // Factors apply right to left. Offset and pan follow the scaling, so both are in normalized
    // view units and the anchor lands at offset plus pan.
    mvp_[0] = o * d * p * f * t2 * a * unitScale_ * z * rotation_ * t1;
    normal_[0] = f * rotation_;
}

bool ModelScenePosition::Zoom(int step)
{
    // Just the sign of step counts. The limit is tested before multiplying, so 999 still grows to
    // 1048.95.
    if (step > 0 && zoom_ > 0.001) {
        zoom_ *= 0.9523809523809523;
    } else if (step < 0 && zoom_ < 1000.0) {
        zoom_ *= 1.05;
    } else {
        return false;
    }
    recompute();
    return true;
}

void ModelScenePosition::Rotate(const QPoint& delta)
{
    // Without a viewport a drag has no angle (and would divide by zero).
    if (width_ <= 0 || height_ <= 0)
        return;
    // A drag across the full width is 180 degrees. 200 pixels of 800 give a = -45, v = (-0.71, 0,
    // 0.71) and finally a 45 degree turn about +y, which carries v back to z.
    const float a = -(static_cast<float>(delta.x()) * 180.f / static_cast<float>(width_));
    const float b = -(static_cast<float>(delta.y()) * 180.f / static_cast<float>(height_));
    const QVector3D z(0.f, 0.f, 1.f);
    QMatrix4x4 ra, rb;
    ra.rotate(a, 0.f, 1.f, 0.f);
    QVector3D v = ra.map(z).normalized();
    rb.rotate(b, 1.f, 0.f, 0.f);
    v = rb.map(v).normalized();
    const QVector3D axis = QVector3D::crossProduct(v, z).normalized();
    // A dot product a rounding step above 1 would make the angle (and the rotation) NaN.
    const float cosine = std::clamp(QVector3D::dotProduct(v, z), -1.f, 1.f);
    const float angle = static_cast<float>(std::acos(cosine) * 57.29577951308232);
    QMatrix4x4 r;
    if (angle != 0.f && !axis.isNull())
        r.rotate(angle, axis);
    // Multiplying on the left applies the new turn after the earlier ones, so drags turn about the
    // view's axes, not the model's.
    rotation_ = r * rotation_;
    recompute();
}

void ModelScenePosition::Pan(const QPoint& delta)
{
    if (width_ <= 0 || height_ <= 0)
        return;
    // The view is 2 units wide, so 40 pixels of 800 shift by 0.1; y is negated because pixel rows
    // grow downwards.
    pan_.setX(pan_.x() + static_cast<float>(2.0 * delta.x() / width_));
    pan_.setY(pan_.y() + static_cast<float>(-2.0 * delta.y() / height_));
    recompute();
}

void ModelScenePosition::ResetView()
{
    rotation_.setToIdentity();
    rotation_.rotate(180.f, 0.f, 1.f, 0.f);
    zoom_ = 1.0;
    pan_ = QVector3D();
    anchor_ = QVector3D(bounds_.centre[0], bounds_.centre[1], bounds_.centre[2]);
    anchorOffset_ = QVector3D();
    unitScale_.setToIdentity();
    if (bounds_.radius > 0.f)
        unitScale_.scale(1.f / bounds_.radius);
    recompute();
}

void ModelScenePosition::SetCursor(const QPoint& pixel)
{
    // changed_ tracks cursor and pick state; camera moves do not set it.
    if (pixel != cursor_) {
        cursor_ = pixel;
        changed_ = true;
    }
}

QMatrix4x4 ModelScenePosition::GetMvpMatrix(int view)
{
    return view >= 0 && view < 3 ? mvp_[view] : zeroMatrix();
}

QMatrix4x4 ModelScenePosition::GetNormalMatrix(int view)
{
    return view >= 0 && view < 3 ? normal_[view] : zeroMatrix();
}

bool ModelScenePosition::insideViewport(const QPoint& pixel) const
{
    // An empty viewport contains no pixel, which keeps normalizedOf() from dividing by zero.
    return width_ - 1 >= 0 && height_ - 1 >= 0 && pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() <= width_ - 1 &&
           pixel.y() <= height_ - 1;
}

QVector3D ModelScenePosition::normalizedOf(const QPoint& pixel) const
{
    // For a width of 800, x = 0 gives -1, 400 gives 0 and 799 gives 0.9975.
    const double hw = width_ / 2.0;
    const double hh = height_ / 2.0;
    return QVector3D(static_cast<float>((pixel.x() - hw) / hw), static_cast<float>((hh - pixel.y()) / hh), 0.f);
}

bool ModelScenePosition::Unproject(const QPoint& pixel, QVector3D& point)
{
    if (!insideViewport(pixel))
        return false;
    bool invertible = false;
    // Missing bounds end here too: the matrix is zero, so the call fails and leaves point
    // untouched.
    const QMatrix4x4 inverse = mvp_[0].inverted(&invertible);
    if (!invertible)
        return false;
    // map() divides by w when it is not 1.
    point = inverse.map(normalizedOf(pixel));
    return true;
}

bool ModelScenePosition::UnprojectCursor(QVector3D& point)
{
    return Unproject(cursor_, point);
}

bool ModelScenePosition::ToNormalized(const QPoint& pixel, QVector3D& normalized)
{
    if (!insideViewport(pixel))
        return false;
    normalized = normalizedOf(pixel);
    return true;
}

float ModelScenePosition::PixelScale(unsigned length)
{
    if (width_ < 1 || height_ < 1)
        return 0.f;
    // Measured against half the longer side: 40 pixels in 800 x 400 give 0.1.
    return static_cast<float>(length / std::max(width_ / 2.0, height_ / 2.0));
}

bool ModelScenePosition::GetViewDirection(QVector3D& direction)
{
    if (width_ - 1 < 0 || height_ - 1 < 0 || bounds_.radius <= 0.f)
        return false;
    bool invertible = false;
    const QMatrix4x4 inverse = normal_[0].inverted(&invertible);
    if (!invertible)
        return false;
    direction = inverse.map(QVector3D(0.f, 0.f, 1.f));
    return true;
}

bool ModelScenePosition::SetPickState(bool active, bool hover)
{
    if (active == pickActive_ && hover == pickHover_)
        return false;
    pickActive_ = active;
    pickHover_ = hover;
    changed_ = true;
    if (!active && provider_)
        provider_->ResetPick();
    return true;
}

bool ModelScenePosition::GetPickedPoint(QVector3D& point)
{
    if (!picked_)
        return false;
    point = QVector3D(pick_.x, pick_.y, pick_.z);
    return true;
}

bool ModelScenePosition::GetPickedScreenPoint(QVector3D& point)
{
    if (!anchorValid_)
        return false;
    point = anchor_;
    return true;
}

void ModelScenePosition::UpdatePick(bool keep)
{
    picked_ = provider_ && pickActive_ ? provider_->GetPickedPoint(pick_) : false;
    if (keep) {
        anchorValid_ = false;
        return;
    }
    // Set even without a hit; the previous anchor then stays in use.
    anchorValid_ = true;
    if (picked_) {
        anchor_ = QVector3D(pick_.x, pick_.y, pick_.z);
        // mvp_ is still built on the old anchor here. Pan is subtracted because recompute() adds
        // it again: a point at x 0.3 with pan 0.1 gets offset 0.2.
        const QVector3D t = mvp_[0].map(anchor_);
        // The next recompute turns about the new anchor without moving it on screen.
        anchorOffset_ = QVector3D(t.x() - pan_.x(), t.y() - pan_.y(), 0.f);
    }
}

void ModelScenePosition::TakeChanged(bool* changed)
{
    if (changed)
        *changed = changed_;
    changed_ = false;
}
