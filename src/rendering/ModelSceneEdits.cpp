// The operations of the main scene that change what is marked or stored rather than what is
// drawn: edits handed to the surface store, hole filling and hole picking, the lasso, smoothing,
// magic wand and texture brush, the ruler, clearing every mark, and the texture-adjust renderer.
#include "rendering/ModelScene.h"

#include <QOpenGLContext>
#include <cstdio>
#include <exception>

#include "algorithms/render/Drawable.h"
#include "algorithms/render/GLStateGuard.h"
#include "algorithms/render/TextureBrush.h"
#include "algorithms/render/VBOLasso.h"
#include "algorithms/render/VBOMesh.h"
#include "algorithms/render/VBOMeshLineLoop.h"
#include "algorithms/render/VBORuler.h"
#include "panels/TextureAdjustRenderer.h"
#include "rendering/IModelRendering.h"
#include "storage/SdkSurfaceStorage.h"

namespace {

// Keeps only the low 32 bits of the id as a signed int, the key type of markerSelection_: id
// 0x100000005 gives 5, the same key as id 5, so ids that differ only in the upper half share one
// entry. Both lookups in this file go through here, so a change to the key must also reach the
// code that fills the map.
int markerKeyOf(quint64 id)
{
    return static_cast<int>(static_cast<quint32>(id));
}

} // namespace

// Type 4 ends smoothing and is the only edit that returns true. Type 2 hands the marked vertices
// of each shown object to the store and reports through signals, and type 11 passes the flags of a
// single mesh on. Both return false even when they did their work, as does an unknown type, so
// false does not mean that nothing happened.
bool ModelScene::ApplyEdit(int type)
{
    if (!store_ || !MakeCurrent())
        return false;
    if (type == 4) {
        store_->deleteMarkingHelper(true);
        return true;
    }
    const bool clouds = pointCloudMode_;
    const std::size_t count = clouds ? (cloudGroup_ ? cloudGroup_->Size() : 0) : (meshGroup_ ? meshGroup_->Size() : 0);
    if (type == 2) {
        if (shownIds_.isEmpty())
            return false;
        const std::vector<quint64>& ids = clouds ? cloudGroup_->Ids() : meshGroup_->Ids();
        QSet<quint64> edited;
        for (std::size_t i = 0; i < count; ++i) {
            const quint64 id = ids[i];
            auto drawable = clouds ? cloudGroup_->SelectionDrawableAt(i) : meshGroup_->SelectionDrawableAt(i);
            if (!drawable)
                continue;
            SdkSurfaceInfo info;
            store_->getSurfaceInfo(id, info);
            // The flags pointer comes from the mapping, so the store has to use it before
            // unmapSelection below. The unmap runs on every pass, including those where the map
            // failed or the counts differ.
            const qelta::algorithms::selectionView view = drawable->mapSelection();
            // A failed map, or a surface replaced meanwhile (another element count), is skipped.
            if (view.flags && view.count == static_cast<std::uint64_t>(info.vertexCount)) {
                // An object without marker bits passes an empty vector.
                auto marks = markerSelection_.find(markerKeyOf(id));
                store_->deleteMarkedVertices(id, qelta::types::span<std::uint32_t>(static_cast<std::int64_t>(view.count), view.flags),
                                             marks == markerSelection_.end() ? std::vector<bool>() : marks->second);
                edited.insert(id);
            }
            drawable->unmapSelection();
        }
        // Must be set before the emits: CreateSceneRequested is connected directly, so the rebuild
        // runs inside that emit and would otherwise not see the flag.
        forceRebuild_ = true;
        emit DeleteSmallFrames(edited);
        emit CreateSceneRequested(edited);
        emit MarkedCount(0);
        return false;
    }
    // Handled only when one object is shown and it is drawn as one mesh, which is why index 0
    // serves for both the drawable and the id.
    if (type == 11 && shownIds_.size() == 1 && meshGroup_ && meshGroup_->Size() == 1) {
        auto drawable = meshGroup_->SelectionDrawableAt(0);
        const quint64 id = meshGroup_->Ids()[0];
        if (drawable) {
            const qelta::algorithms::selectionView view = drawable->mapSelection();
            if (view.flags)
                store_->markVertices(id, qelta::types::span<std::uint32_t>(static_cast<std::int64_t>(view.count), view.flags));
            drawable->unmapSelection();
        }
    }
    return false;
}

// Returns the number of holes the surface has after the fill, or -1 when there is no store or
// object, the fill failed or the surface can't be read. The rebuild is requested even after a
// failed fill.
int ModelScene::FillHoles(const std::vector<int>& holes)
{
    if (!store_ || shownIds_.isEmpty())
        return -1;
    std::vector<std::uint32_t> indices;
    for (int h : holes)
        indices.push_back(static_cast<std::uint32_t>(h));  // a negative index is past every list
    // Taken as a copy before the emit, because the directly connected rebuild may change shownIds_
    // while this method still needs the id.
    const quint64 surface = *shownIds_.begin();
    const bool filled = store_->fillSurfaceHoles(surface, qelta::types::span<std::uint32_t>(indices));
    emit CreateSceneRequested(shownIds_);
    SdkSurfaceInfo info;
    // The count is read only after a successful fill, so it is the new one: filling one of three
    // holes should give 2.
    return filled && store_->getSurfaceInfo(surface, info) ? info.holeCount : -1;
}

bool ModelScene::SetHoleSelection(const std::vector<int>& holes)
{
    if (holeLoops_)
        holeLoops_->setHoleSelection(holes);
    return true;
}

// 0xFFFFFFFF means that no hole is hovered. The tool being off, an empty hole list, missing loops
// and a negative loop index all give this value, so callers need just one test.
unsigned ModelScene::GetHoveredHole()
{
    if (!fillHolesTool_ || holeCount_ == 0 || !holeLoops_ || holeLoops_->hoveredLoop() < 0)
        return 0xFFFFFFFFu;
    return static_cast<unsigned>(holeLoops_->hoveredLoop());
}

// Switches only the brush off. picked_ and pickedValid_ keep their values, so GetPickedPoint still
// answers with the last pick.
void ModelScene::ResetPick()
{
    brushOn_ = false;
}

// The record is filled even when the pick is not valid, so its coordinates count only if the
// result is true.
bool ModelScene::GetPickedPoint(PickRecord& record)
{
    record.x = picked_.x();
    record.y = picked_.y();
    record.z = picked_.z();
    return pickedValid_;
}

bool ModelScene::MarkSegment(const QVector3D&, const QVector3D&, const QVector3D&, float)
{
    // The single-model marking path has no buffers in this program.
    return false;
}

// The stroke's geometry is ignored: smoothing acts on the vertices already marked in the store.
// The result is true even if no context or store was there to do it.
bool ModelScene::ApplyStroke(const QVector3D&, const QVector3D&, const QVector3D&, float)
{
    if (MakeCurrent() && store_)
        store_->smoothMarkedVertices();
    return true;
}

// Drops the old outline and hands the lasso the buffers and matrices of the drawables now shown.
// The matrices come from the camera at this moment, so a later camera move does not change them by
// itself.
bool ModelScene::StartLasso()
{
    if (!lasso_ || !MakeCurrent())
        return true;
    lasso_->clear();
    // These lists and matrices run in parallel, one entry per drawable; a missing drawable adds to
    // none of them.
    std::vector<std::uint32_t> positions, selections, counts;
    std::vector<qelta::algorithms::VBOLasso::Matrix> matrices;
    const QMatrix4x4 view = camera_.GetMvpMatrix(0);
    const bool clouds = pointCloudMode_;
    const std::size_t count = clouds ? (cloudGroup_ ? cloudGroup_->Size() : 0) : (meshGroup_ ? meshGroup_->Size() : 0);
    for (std::size_t i = 0; i < count; ++i) {
        auto d = clouds ? cloudGroup_->SelectionDrawableAt(i) : meshGroup_->SelectionDrawableAt(i);
        const quint64 id = clouds ? cloudGroup_->Ids()[i] : meshGroup_->Ids()[i];
        if (!d)
            continue;
        // The object's own matrix applies first, then the camera's, so a vertex goes from its
        // stored position to the view.
        const QMatrix4x4 mvp = view * SurfaceMatrix(id);
        qelta::algorithms::VBOLasso::Matrix m;
        // constData gives the 16 floats column by column, and they are copied in that order.
        std::copy(mvp.constData(), mvp.constData() + 16, m.begin());
        positions.push_back(d->positionsBuffer());
        selections.push_back(d->vertexSelectionBuffer());
        counts.push_back(d->vertexCount());
        matrices.push_back(m);
    }
    lasso_->setTargets(positions, selections, counts, matrices);
    return true;
}

// Adds the closing point and then sets the marker bits of the enclosed markers. An inverted lasso
// clears bits instead of setting them, and markers outside keep their state.
bool ModelScene::FinishLasso(float x, float y, bool invert)
{
    if (!lasso_ || !MakeCurrent())
        return true;
    lasso_->invert = invert;
    lasso_->addPoint(x, y);
    // The point just added counts too, so three points leave the markers alone and four are
    // enough.
    if (lasso_->points().size() > 3 && store_) {
        const std::vector<quint64>& ids =
            pointCloudMode_ ? cloudGroup_->Ids() : meshGroup_->Ids();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto marks = markerSelection_.find(markerKeyOf(ids[i]));
            SdkSurfaceInfo info;
            if (marks == markerSelection_.end() || !store_->getSurfaceInfo(ids[i], info) || !info.markerCentres)
                continue;
            // Each centre takes three floats: 12 values are 4 centres, and centre 2 starts at
            // float 6. The loop stops at the shorter of bits and centres, so a mismatch never
            // reads past either.
            const std::size_t centres = static_cast<std::size_t>(info.markerCentreValueCount / 3);
            for (std::size_t j = 0; j < marks->second.size() && j < centres; ++j) {
                const float* c = info.markerCentres + 3 * j;
                if (lasso_->contains(i, {c[0], c[1], c[2]}))
                    marks->second[j] = !invert;
            }
        }
    }
    // The 1 is not a count of what was hit: it is sent even if the lasso enclosed nothing.
    emit MarkedCount(1);
    return true;
}

void ModelScene::LassoMoveLast(float x, float y)
{
    if (lasso_ && MakeCurrent())
        lasso_->moveLastPoint(x, y);
}

void ModelScene::LassoClear()
{
    if (lasso_)
        lasso_->clear();
}

// The helper is created in the last condition, so the store is asked only once a mesh is known to
// be there.
bool ModelScene::StartSmoothing()
{
    if (!store_ || !meshGroup_ || meshGroup_->IsEmpty() || pointCloudMode_ ||
        !store_->createMarkingHelper(meshGroup_->Ids()[0], meshGroup_->FirstMesh()))
        return false;
    // Hidden only once the brush works: a refused start leaves the marks in sight, since a cut
    // still acts on them.
    showSelection_ = false;
    return true;
}

// Passes false to the store where edit type 4 passes true; these are the two ways a smoothing
// session ends here.
void ModelScene::CancelSmoothing()
{
    if (store_ && store_->hasMarkingHelper() && MakeCurrent())
        store_->deleteMarkingHelper(false);
}

bool ModelScene::StartMarkArea()
{
    if (!store_ || shownIds_.size() != 1 || !meshGroup_ || meshGroup_->Size() != 1 || pointCloudMode_)
        return false;
    return store_->createSelectionHelper(meshGroup_->Ids()[0], meshGroup_->SelectionDrawableAt(0));
}

// The order matters: Render takes no argument, so the direction must be in invert_ first, and the
// selection is read back after that draw. The helper stays alive until EndMarkArea.
bool ModelScene::ApplyMarkArea(bool invert)
{
    if (shownIds_.isEmpty() || pointCloudMode_ || !meshGroup_ || meshGroup_->Size() != 1 || !store_)
        return false;
    invert_ = invert;
    Render();
    // Made current again because Render manages the context itself and need not leave it current.
    if (MakeCurrent())
        store_->readSelection(invert);
    markingOn_ = false;
    emit MarkedCount(1);
    return true;
}

void ModelScene::EndMarkArea()
{
    if (store_)
        store_->deleteSelectionHelper();
}

// Strength rises with its parameter from 0.005 at 0 to 0.03 at 100, and inverting flips its sign.
// Hardness falls from 1 at 0 to 0.01 at 100. Without an owner both parameters count as 0.
void ModelScene::BrushStrength(bool invert, float& strength, float& hardness) const
{
    const int p1 = owner_ ? owner_->GetToolParameter(ToolParameterBrushHardness) : 0;
    const int p2 = owner_ ? owner_->GetToolParameter(ToolParameterBrushStrength) : 0;
    strength = 0.005f + 0.00025f * static_cast<float>(p2);
    if (invert)
        strength = -strength;
    hardness = 1.f - 0.0099f * static_cast<float>(p1);
}

bool ModelScene::StartTextureBrush()
{
    std::shared_ptr<qelta::algorithms::VBOMesh> d = meshGroup_ ? meshGroup_->FirstMesh() : nullptr;
    if (!d || pointCloudMode_ || !d->textured() || !d->perFaceUV() || !store_ || !MakeCurrent())
        return false;
    SdkSurfaceInfo info;
    store_->getSurfaceInfo(meshGroup_->Ids()[0], info);
    // The painted texture is read back at the stored photo's size: the drawable's texture must match.
    if (static_cast<std::int32_t>(info.imageWidth) != d->textureWidth() ||
        static_cast<std::int32_t>(info.imageHeight) != d->textureHeight())
        return false;
    // Two levels of try: the inner one drops a half-prepared brush while the guard still exists,
    // so GL state is restored after the brush's destruction. The outer one catches a failure of
    // the guard itself, when no new brush has been made yet.
    try {
        qelta::algorithms::GLStateGuard guard;
        try {
            qelta::algorithms::TextureBrushParameters p;
            p.centre[0] = picked_.x();
            p.centre[1] = picked_.y();
            p.centre[2] = picked_.z();
            p.radius = brushRadius_;
            p.positionsBuffer = d->positionsBuffer();
            p.indexBuffer = d->indexBuffer();
            p.faceCount = d->faceCount();
            p.uvCoordsBuffer = d->uvCoordsBuffer();
            p.uvIndicesBuffer = d->uvIndicesBuffer();
            p.texture = d->texture();
            p.viewportWidth = camera_.width();
            p.viewportHeight = camera_.height();
            p.textureWidth = static_cast<std::int32_t>(info.imageWidth);
            p.textureHeight = static_cast<std::int32_t>(info.imageHeight);
            // Starting values only; each stroke sets strength and hardness again.
            BrushStrength(invert_, p.strength, p.hardness);
            textureBrush_ = std::make_unique<qelta::algorithms::TextureBrush>(p);
            textureBrush_->prepare();
        } catch (const std::exception& e) {
            std::printf("%s\n", e.what());
            std::fflush(stdout);
            textureBrush_.reset();
            return false;
        }
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        std::fflush(stdout);
        return false;
    }
    return true;
}

// Reads the controller's parameters on each stroke, so a changed setting takes effect in the
// middle of a session.
void ModelScene::TextureBrushStroke(float radius, bool invert)
{
    // Without a surface point under the cursor there is nowhere to paint.
    if (!textureBrush_ || !pickedValid_ || !MakeCurrent())
        return;
    textureBrush_->pointOnMesh[0] = picked_.x();
    textureBrush_->pointOnMesh[1] = picked_.y();
    textureBrush_->pointOnMesh[2] = picked_.z();
    textureBrush_->markRadius = radius;
    BrushStrength(invert, textureBrush_->strength, textureBrush_->hardness);
    qelta::algorithms::GLStateGuard guard;
    textureBrush_->paint();
}

void ModelScene::CancelTextureBrush()
{
    if (!textureBrush_ || !MakeCurrent())
        return;
    qelta::algorithms::GLStateGuard guard;
    // Needs the brush, so it comes before the reset; the guard outlives both steps.
    textureBrush_->restoreTexture();
    textureBrush_.reset();
}

// Unlike cancelling, this leaves the painted texture in place. The store works from the live
// brush, so the brush is released only afterwards.
void ModelScene::ApplyTextureBrush()
{
    if (!textureBrush_ || !MakeCurrent())
        return;
    qelta::algorithms::GLStateGuard guard;
    if (store_ && meshGroup_ && !meshGroup_->IsEmpty())
        store_->inpaintSurfaceTexture(meshGroup_->Ids()[0], *textureBrush_);
    textureBrush_.reset();
}

void ModelScene::MoveRulerPoint()
{
    if (ruler_ && pickedValid_ && MakeCurrent())
        ruler_->moveSelected({picked_.x(), picked_.y(), picked_.z()});
}

void ModelScene::RulerAddPicked()
{
    if (ruler_ && pickedValid_ && MakeCurrent())
        ruler_->addPoint({picked_.x(), picked_.y(), picked_.z()});
}

// Works from the given x and y, not from the picked surface point, so it needs no valid pick.
void ModelScene::RulerPick(float x, float y)
{
    if (ruler_)
        ruler_->pickPoint(x, y);
}

void ModelScene::RulerRemoveSelected()
{
    if (ruler_ && MakeCurrent())
        ruler_->removeSelected();
}

void ModelScene::RulerClear()
{
    if (ruler_)
        ruler_->clear();
}

// Clears only the kind of group being drawn, and for meshes the store's selection helper as well.
// Without a context nothing is cleared and no signal is sent.
void ModelScene::ClearSelection()
{
    if (!MakeCurrent())
        return;
    // Generic because the cloud and mesh groups are different types.
    const auto clear = [](const auto& group) {
        if (!group)
            return;
        for (std::size_t i = 0; i < group->Size(); ++i)
            if (auto d = group->SelectionDrawableAt(i))
                d->clearSelection();
    };
    if (pointCloudMode_) {
        clear(cloudGroup_);
    } else {
        clear(meshGroup_);
        if (store_)
            store_->clearSelectionHelper();
    }
    emit MarkedCount(0);
}

std::unique_ptr<TextureAdjustRenderer> ModelScene::CreateTextureAdjustRenderer(quint64 surfaceId)
{
    // A non-null mesh also proves that meshGroup_ exists, which the id check below relies on.
    std::shared_ptr<qelta::algorithms::VBOMesh> mesh = meshGroup_ ? meshGroup_->FirstMesh() : nullptr;
    // The dialog writes what the renderer draws into `surfaceId`: another mesh must not be drawn.
    if (!mesh || pointCloudMode_ || meshGroup_->Ids()[0] != surfaceId || !mesh->textured() || !MakeCurrent())
        return nullptr;
    return std::make_unique<TextureAdjustRenderer>(mesh->texture());
}
