/*
 * Draws the surfaces of a set of ids and keeps the points picked on them, which it passes to the
 * AlignProvider. SetContext makes the GL objects and CreateScene stores the ids; both then request
 * OnCreateScene, which loads the surfaces into a cloud group and a mesh group. Render draws them
 * and records the surface point under the cursor, and TogglePoint and DragGrabbed later use that
 * record, so they depend on a frame having been drawn. GrabAt chooses the point they act on. A
 * point's index also selects its label and its entry in the provider's list.
 */
#include "rendering/alignToolModelScene.h"

#include <QColor>
#include <QCoreApplication>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_3_Core>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "algorithms/render/VBOLabel.h"
#include "algorithms/render/VBOMesh.h"
#include "algorithms/render/VBOPointCloud.h"
#include "algorithms/render/VBOSphere.h"
#include "algorithms/render/glFunctions.h"
#include "align/AlignProvider.h"
#include "model/IModelStorage.h"
#include "rendering/IModelRendering.h"
#include "rendering/RenderTypes.h"
#include "rendering/frameBounds.h"
#include "rendering/sceneGL.h"
#include "services/IGlobalObjects.h"
#include "settings/ISettings.h"
#include "storage/SdkSurfaceStorage.h"
#include "types/triMesh.h"

namespace {

// QMatrix4x4 reads a float array row by row, so the sources must be laid out that way.
QMatrix4x4 rowMajor(const float* values)
{
    return QMatrix4x4(values);
}

// Removes the translation, along with the corner element, so that moving a surface does not affect
// its normals.
QMatrix4x4 withoutFourthColumn(QMatrix4x4 m)
{
    m.setColumn(3, QVector4D(0.f, 0.f, 0.f, 0.f));
    return m;
}

} // namespace

alignToolModelScene::alignToolModelScene(IModelRendering* owner) : owner_(owner)
{
    // Registers the resources explicitly, since a linker may drop their automatic registration
    // when they sit in a static library.
    Q_INIT_RESOURCE(model_rendering);
    camera_.SetProvider(this);
    // The queued connection delays the rebuild until control returns to the event loop. The slot
    // takes no argument and reads ids_ at that time, so it uses the latest set.
    connect(this, &alignToolModelScene::CreateSceneRequested, this, &alignToolModelScene::OnCreateScene,
            Qt::QueuedConnection);
}

alignToolModelScene::~alignToolModelScene()
{
    OnDeleteScene();
}

void alignToolModelScene::Init(IGlobalObjects* globals)
{
    globals_ = globals;
    store_ = globals ? globals->GetSurfaceStorage() : nullptr;
    parms_.Init(globals, &programs_);
    ISettings* settings = globals ? globals->GetSettings() : nullptr;
    float* targets[3] = {background_, front_, back_};
    // Setting 3 is the background, 1 the front and 2 the back colour; a setting that cannot be
    // read leaves its colour unchanged.
    const int indices[3] = {3, 1, 2};
    for (int i = 0; i < 3 && settings; ++i) {
        QVariant v;
        if (!settings->GetValue(indices[i], v))
            continue;
        const int c = v.toInt();
        // Colours are packed as 0xRRGGBB and scaled by 1/255, so a red byte of 0x80 (128) becomes
        // about 0.502.
        targets[i][0] = static_cast<float>((c >> 16) & 0xFF) * 0.003921569f;
        targets[i][1] = static_cast<float>((c >> 8) & 0xFF) * 0.003921569f;
        targets[i][2] = static_cast<float>(c & 0xFF) * 0.003921569f;
    }
}

bool alignToolModelScene::MakeCurrent()
{
    return makeSceneCurrent(context_, surface_);
}

void alignToolModelScene::SetContext(QOpenGLContext* context)
{
    // The context must not be null, as it is dereferenced at once; the owning controller filters
    // null out.
    context_ = context;
    surface_ = context->surface();
    functions_ = context->versionFunctions<QOpenGLFunctions_4_3_Core>();
    try {
        if (!functions_ || !MakeCurrent() || !functions_->initializeOpenGLFunctions())
            throw std::runtime_error("unable to load OGL functions");
        qelta::algorithms::loadGLFunctions();
        clouds_ = std::make_unique<CloudGroup>();
        meshes_ = std::make_unique<MeshGroup>();
        sphere_ = std::make_unique<qelta::algorithms::VBOSphere>(0.1f, 10, 10);
        labels_ = std::make_unique<LabelGroup>();
    } catch (const std::runtime_error& e) {
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(), QString::fromUtf8(e.what()),
                              QMessageBox::Ok);
    }
    // This also builds ids that were set before a context existed. If the setup above failed
    // before the groups were made, OnCreateScene finds them null and returns.
    emit CreateSceneRequested(ids_);
}

void alignToolModelScene::CreateScene(const QSet<quint64>& ids)
{
    ids_ = ids;
    emit CreateSceneRequested(ids_);
}

void alignToolModelScene::Clear()
{
    // Emptying the groups touches GL objects, so nothing is reset unless the context can be made
    // current. The picked points themselves are kept across a rebuild.
    if (!MakeCurrent())
        return;
    picked_ = false;
    grabbed_ = -1;
    if (clouds_)
        clouds_->Clear();
    if (meshes_)
        meshes_->Clear();
    if (labels_)
        labels_->Clear();
    cloudFlags_.clear();
}

void alignToolModelScene::AddLabel(int number)
{
    if (labels_)
        labels_->Append(0, std::make_shared<qelta::algorithms::VBOLabel>(number, 1.f, 1.f, 1, 1));
}

void alignToolModelScene::RebuildLabels()
{
    if (!labels_)
        return;
    // Labels are numbered by position, so a deletion renumbers the later ones: with points 1, 2
    // and 3, removing 2 turns 3 into the new 2.
    labels_->Clear();
    for (std::size_t k = 0; k < points_.size(); ++k)
        AddLabel(static_cast<int>(k) + 1);
}

void alignToolModelScene::OnCreateScene()
{
    if (!context_ || !clouds_ || !meshes_)
        return;
    Clear();
    if (ids_.isEmpty() || !MakeCurrent())
        return;
    try {
        // Clear has just emptied the labels but not the points, so labels for the surviving points
        // are made again.
        if (!points_.empty() && labels_ && labels_->IsEmpty())
            RebuildLabels();
        for (quint64 id : ids_) {
            std::shared_ptr<qelta::types::triMesh> mesh = store_ ? store_->getSurfaceMesh(id) : nullptr;
            if (!mesh)
                continue;
            // A surface without faces is drawn as a point cloud.
            const bool cloud = mesh->getFaceCount() == 0;
            if (cloud)
                clouds_->Add(id, mesh);
            else
                meshes_->Add(id, mesh);
            cloudFlags_.push_back(cloud);
        }
    } catch (const std::runtime_error&) {
        // A failure part way through discards what was loaded, and SceneCreated is not emitted.
        Clear();
        return;
    }
    camera_.SetBounds(frameBounds(globals_ ? globals_->GetModelStorage() : nullptr, ids_));
    // The camera is reset on the first build only, so later rebuilds keep the user's view.
    if (!viewReset_) {
        camera_.ResetView();
        viewReset_ = true;
    }
    emit SceneCreated();
}

void alignToolModelScene::OnDeleteScene()
{
    if (!context_)
        return;
    // The context is made current before the GL objects are destroyed. Clearing context_
    // afterwards turns a second call, such as the one from the destructor, into a no-op.
    MakeCurrent();
    clouds_.reset();
    meshes_.reset();
    sphere_.reset();
    labels_.reset();
    context_ = nullptr;
    surface_ = nullptr;
    functions_ = nullptr;
}

int alignToolModelScene::Side() const
{
    return owner_ ? owner_->GetToolParameter(ToolParameterAlignSide) : 0;
}

void alignToolModelScene::Render()
{
    if (!functions_ || !MakeCurrent())
        return;
    QOpenGLFunctions_4_3_Core* f = functions_;
    f->glClearColor(background_[0], background_[1], background_[2], 1.f);
    f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!clouds_ || !meshes_ || !sphere_ || (clouds_->IsEmpty() && meshes_->IsEmpty()))
        return;
    const int w = camera_.width();
    const int h = camera_.height();
    const float s = static_cast<float>(std::min(w, h));
    if (s <= 0.f)
        return;
    // Spheres keep their shape and pixel size in any window. At 800 x 600, s is 600 and the scale
    // is 0.75 by 1; with the factor 100/600, one sphere unit is 0.125 of 400 pixels across and
    // 0.1667 of 300 up, 50 pixels both ways.
    QMatrix4x4 aspect;
    aspect.scale(s / static_cast<float>(w), s / static_cast<float>(h), 1.f);
    QMatrix4x4 sphereMatrix = aspect;
    sphereMatrix.scale(100.f / s);
    QMatrix4x4 labelMatrix = aspect;
    labelMatrix.scale(70.f / s);
    // Qt multiplies each step on the right, so a label is first rotated, then shifted. One label
    // unit is 35 pixels, which puts the label 28 pixels to the right of its point.
    labelMatrix.translate(0.8f, 0.f, 0.f);
    labelMatrix.rotate(-90.f, 1.f, 0.f, 0.f);
    const QMatrix4x4 view = camera_.GetMvpMatrix(0);
    const QMatrix4x4 normalView = camera_.GetNormalMatrix(0);
    // The provider's placement applies in the combined view and in the view of side 0; the picking
    // view of side 1 shows its surfaces without it.
    const bool transformed = owner_ && (owner_->GetTool() == ToolAlignView || owner_->GetToolParameter(ToolParameterAlignSide) == 0);

    std::size_t cloudIndex = 0, meshIndex = 0, i = 0;
    for (quint64 id : ids_) {
        if (i >= cloudFlags_.size())
            break;
        const bool cloud = cloudFlags_[i++];
        double t[16];
        QMatrix4x4 model;
        if (store_ && store_->getSurfaceTransform(id, t)) {
            float values[16];
            for (int k = 0; k < 16; ++k)
                values[k] = static_cast<float>(t[k]);
            model = rowMajor(values);
        }
        QMatrix4x4 placement;
        if (provider_ && transformed)
            placement = rowMajor(provider_->drawTransform(id).data());
        // Read from right to left: the stored surface transform acts first, then the provider's
        // placement, then the camera.
        const QMatrix4x4 mvp = view * placement * model;
        const QMatrix4x4 normal = normalView * withoutFourthColumn(placement) * withoutFourthColumn(model);
        qelta::algorithms::ShaderProgram* program = cloud ? clouds_->Program() : meshes_->Program();
        const auto& drawables = cloud ? clouds_->Drawables() : meshes_->Drawables();
        // Each group has its own counter, so the order cloud, mesh, mesh draws cloud 0, mesh 0 and
        // mesh 1.
        std::size_t& next = cloud ? cloudIndex : meshIndex;
        program->use();
        program->setUniformMatrix4("MVP", mvp.constData());
        program->setUniformMatrix4("NormalMatrix", normal.constData());
        if (provider_) {
            const std::uint32_t c = provider_->groupColor(id);
            // A group colour of 0 means none, and the colours from the settings are used.
            // Otherwise the front is 1.5 times as bright as the group colour and the back half as
            // bright.
            if (c != 0) {
                const QColor colour((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
                const QColor light = colour.lighter(150);
                const QColor dark = colour.darker(200);
                program->setUniform("FrontColor", static_cast<float>(light.redF()), static_cast<float>(light.greenF()),
                                    static_cast<float>(light.blueF()));
                program->setUniform("BackColor", static_cast<float>(dark.redF()), static_cast<float>(dark.greenF()),
                                    static_cast<float>(dark.blueF()));
            } else {
                program->setUniform("FrontColor", front_[0], front_[1], front_[2]);
                program->setUniform("BackColor", back_[0], back_[1], back_[2]);
            }
        }
        if (next >= drawables.size())
            break;
        drawables[next++]->draw();

        SdkSurfaceInfo info;
        if (store_ && store_->getSurfaceInfo(id, info) && info.markerCount > 0 && info.markerCentres) {
            sphere_->color = {{0.f, 1.f, 0.f, 0.25f}};
            // Centres are x, y, z triples; the integer division drops an incomplete last one, so 7
            // values give 2 centres.
            const std::size_t centres = static_cast<std::size_t>(info.markerCentreValueCount / 3);
            for (std::size_t j = 0; j < centres; ++j) {
                const float* c = info.markerCentres + 3 * j;
                QMatrix4x4 m;
                // The centre is projected first and the sphere is then placed in normalised device
                // coordinates, so its size on screen does not depend on the zoom.
                m.translate(mvp.map(QVector3D(c[0], c[1], c[2])));
                m = m * sphereMatrix;
                sphere_->setMVP(m.constData());
                sphere_->draw();
            }
        }
    }

    // This must run after the surfaces are drawn and before the picked points are, or the depth
    // under the cursor could be that of a point's own sphere instead of the surface.
    PickUnderCursor(view);

    for (std::size_t k = 0; k < points_.size(); ++k) {
        const QVector3D p = view.map(points_[k]);
        sphere_->color = static_cast<int>(k) == grabbed_ ? std::array<float, 4>{{0.f, 1.f, 0.f, 1.f}}
                                                          : std::array<float, 4>{{1.f, 0.f, 0.f, 1.f}};
        QMatrix4x4 m;
        m.translate(p);
        sphere_->setMVP((m * sphereMatrix).constData());
        sphere_->draw();
        if (labels_ && k < labels_->Size()) {
            labels_->Program()->use();
            labels_->Program()->setUniformMatrix4("MVP", (m * labelMatrix).constData());
            labels_->Drawables()[k]->draw();
        }
    }

    QVector3D anchor;
    if (camera_.IsPickActive() && camera_.GetPickedScreenPoint(anchor)) {
        sphere_->color = {{1.f, 0.f, 0.f, 0.25f}};
        QMatrix4x4 m;
        m.translate(view.map(anchor));
        sphere_->setMVP((m * sphereMatrix).constData());
        // With the depth test off, the camera's pick anchor shows through surfaces in front of it.
        f->glDisable(GL_DEPTH_TEST);
        sphere_->draw();
        f->glEnable(GL_DEPTH_TEST);
    }
}

void alignToolModelScene::PickUnderCursor(const QMatrix4x4& view)
{
    const QPoint c = camera_.cursor();
    const int w = camera_.width();
    const int h = camera_.height();
    picked_ = false;
    if (c.x() < 0 || c.y() < 0 || c.x() >= w || c.y() >= h)
        return;
    // GL counts rows from the bottom: in a view 600 pixels high, cursor row 0 becomes 599.
    const int yb = h - c.y() - 1;
    // The window reaches 11 pixels to each side of the cursor and is cut off at the view's edges.
    const float d = meanDepthInWindow(functions_, std::max(c.x() - 11, 0), std::max(yb - 11, 0),
                                      std::min(c.x() + 11, w - 1), std::min(yb + 11, h - 1));
    // A depth of exactly 1 is the far plane and is taken as no surface under the cursor.
    if (d == 1.f)
        return;
    bool invertible = false;
    const QMatrix4x4 inverse = view.inverted(&invertible);
    if (!invertible)
        return;
    // Pixels and depth are mapped to -1..1 before the camera is undone: x 400 of 800 and depth 0.5
    // both give 0. Only the camera matrix is inverted, so the point lies where the surface is
    // shown, with its transforms applied.
    pickPoint_ = inverse.map(QVector3D(2.f * c.x() / w - 1.f, 2.f * yb / h - 1.f, 2.f * d - 1.f));
    picked_ = true;
}

bool alignToolModelScene::GetPickedPoint(PickRecord& record)
{
    // The coordinates are written even without a hit and may then be those of an earlier pick, so
    // the caller must check the result.
    record.x = pickPoint_.x();
    record.y = pickPoint_.y();
    record.z = pickPoint_.z();
    return picked_;
}

bool alignToolModelScene::Picked(QVector3D& point) const
{
    if (picked_)
        point = pickPoint_;
    return picked_;
}

void alignToolModelScene::GrabAt(const QPoint& pixel)
{
    grabbed_ = -1;
    const int w = camera_.width();
    const int h = camera_.height();
    if (w <= 0 || h <= 0)
        return;
    const float nx = 2.f * pixel.x() / w - 1.f;
    const float ny = 2.f * (h - pixel.y() - 1) / h - 1.f;
    const QMatrix4x4 view = camera_.GetMvpMatrix(0);
    for (std::size_t k = 0; k < points_.size(); ++k) {
        const QVector3D p = view.map(points_[k]);
        // The radius is in normalised units, so at 800 x 600 it is 20 pixels across and 15 up. The
        // first match in list order wins, not the nearest.
        if (std::hypot(p.x() - nx, p.y() - ny) < 0.05f) {
            grabbed_ = static_cast<int>(k);
            return;
        }
    }
}

void alignToolModelScene::TogglePoint()
{
    // Adding and rebuilding labels works on GL objects, so the context is made current first.
    MakeCurrent();
    if (grabbed_ < 0) {
        if (!picked_)
            return;
        points_.push_back(pickPoint_);
        // The new point is grabbed at once, so a second double click without a move between them
        // deletes it again.
        grabbed_ = static_cast<int>(points_.size()) - 1;
        AddLabel(static_cast<int>(points_.size()));
    } else {
        if (static_cast<std::size_t>(grabbed_) < points_.size())
            points_.erase(points_.begin() + grabbed_);
        RebuildLabels();
        grabbed_ = -1;
    }
    HandOver();
}

void alignToolModelScene::HandOver()
{
    if (!provider_)
        return;
    // A side other than 1 counts as 0. The provider's list is replaced as a whole, and
    // AlignUpdated follows only when alignPickedPoints reports true.
    const int side = Side() == 1 ? 1 : 0;
    provider_->points[side] = points_;
    if (provider_->alignPickedPoints())
        emit provider_->AlignUpdated(0);
}

void alignToolModelScene::DragGrabbed()
{
    // The move needs both a grabbed point and a surface hit from the last frame; off the surface
    // the point stays where it was.
    if (grabbed_ < 0 || !picked_ || static_cast<std::size_t>(grabbed_) >= points_.size())
        return;
    points_[static_cast<std::size_t>(grabbed_)] = pickPoint_;
    if (!provider_)
        return;
    const int side = Side() == 1 ? 1 : 0;
    auto& list = provider_->points[side];
    // Only the one entry is overwritten, and only if the provider's list reaches that far.
    if (static_cast<std::size_t>(grabbed_) < list.size())
        list[static_cast<std::size_t>(grabbed_)] = pickPoint_;
    if (provider_->alignPickedPoints())
        emit provider_->AlignUpdated(0);
}

void alignToolModelScene::assignAlignProvider(AlignProvider* provider)
{
    provider_ = provider;
    if (provider_)
        connect(provider_, &AlignProvider::OnClearPoints, this, qOverload<int>(&alignToolModelScene::clearPoints));
}

void alignToolModelScene::clearPoints(int index)
{
    // The points are emptied before the provider is told, so if it answers with OnClearPoints, the
    // nested call stops here instead of recursing.
    if (points_.empty() || index != Side())
        return;
    points_.clear();
    if (labels_ && MakeCurrent())
        labels_->Clear();
    if (provider_)
        provider_->clearPoints(index);
}

void alignToolModelScene::clearPoints()
{
    // At most one of these calls has an effect, since the other index is not this view's side.
    clearPoints(0);
    clearPoints(1);
}
