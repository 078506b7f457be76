#include "rendering/ModelRendering.h"

#include <QMatrix4x4>
#include <algorithm>

#include "model/IModelStorage.h"
#include "rendering/ModelScene.h"
#include "rendering/RenderTypes.h"
#include "services/IGlobalObjects.h"

ModelRendering::ModelRendering() : scene_(std::make_unique<ModelScene>(this))
{
}

ModelRendering::~ModelRendering()
{
    tool_ = ToolNavigate;
    active_ = false;
    emit ToolsDeselected();
    scene_->InitializeGL(nullptr);
}

bool ModelRendering::Init(IGlobalObjects* globals)
{
    globals_ = globals;
    scene_->Init(globals);
    return globals != nullptr;
}

void ModelRendering::SetContext(QOpenGLContext* context)
{
    scene_->InitializeGL(context);
}

IModelScene* ModelRendering::GetScene()
{
    return scene_.get();
}

void ModelRendering::OnSetRenderMode(unsigned mode)
{
    renderMode_ = mode;
    scene_->SetRenderMode(mode);
    emit RenderModeChanged();
}

void ModelRendering::SetToolParameter(int index, int value)
{
    if (index < 0 || index >= static_cast<int>(parameters_.size()) || parameters_[index] == value)
        return;
    parameters_[index] = value;
    emit NeedUpdate();
}

int ModelRendering::GetToolParameter(int index)
{
    if (index < 0 || index >= static_cast<int>(parameters_.size()))
        return 0;
    return parameters_[index];
}

void ModelRendering::DeselectTools()
{
    tool_ = ToolNavigate;
    active_ = false;
    emit ToolsDeselected();
}

bool ModelRendering::IsBrushTool(int tool) const
{
    return tool == ToolMark || tool == ToolSmooth || tool == ToolMarkArea || tool == ToolLumaBrush;
}

bool ModelRendering::SetTool(int t)
{
    // 1. Marks survive only a switch to navigation or to a cut.
    if ((tool_ == ToolMark || tool_ == ToolMarkArea) && t != ToolCut && t != ToolCutFrames && t != ToolNavigate)
        ClearSelection();
    // 2. End the current tool.
    if (tool_ == ToolSmooth && t != ToolSmooth)
        DropSmoothingFlags();
    if (tool_ == ToolLasso && t != ToolLasso)
        scene_->LassoClear();
    if (tool_ == ToolMarkArea && t != ToolMarkArea)
        scene_->EndMarkArea();
    if (tool_ == ToolRuler) {
        scene_->RulerClear();
        scene_->Render();
    }
    // 3. Start the new one.
    switch (t) {
    case ToolMark:
        scene_->SetShowSelection(true);
        scene_->SetMarkingMode(true);
        emit RadiusUpdate(radius_);
        tool_ = ToolMark;
        active_ = true;
        return true;
    case ToolSmooth: {
        QSet<quint64> selection;
        if (globals_ && globals_->GetModelStorage())
            globals_->GetModelStorage()->GetSelectionWithChildren(selection);
        if (selection.size() != 1) {
            DeselectTools();
            return false;
        }
        // A scene that cannot smooth (point clouds) refuses like the other brush tools do.
        if (!scene_->StartSmoothing()) {
            DeselectTools();
            return false;
        }
        // The brush smooths every flagged vertex and hides the marks while it works: marks that
        // outlived their tool (the lasso's, or the brush's kept through navigation) would be
        // smoothed, and later cut, without being seen.
        ClearSelection();
        scene_->SetShowSelection(false);
        scene_->SetMarkingMode(true);
        tool_ = ToolSmooth;
        active_ = false;
        return true;
    }
    case ToolCut:
    case ToolAccept:
    case ToolCutFrames:
        // The pending edit is the one that exists: the window lets the user navigate while a
        // brush's result waits for accept or cancel, and that switch ends the brush tool.
        if (scene_->Brush())
            scene_->ApplyTextureBrush();
        else
            scene_->ApplyEdit(t);
        DeselectTools();
        return true;
    case ToolLasso:
        if (scene_->StartLasso()) {
            scene_->SetShowSelection(true);
            tool_ = ToolLasso;
            active_ = true;
        }
        return true;
    case ToolCancel:
        // Whichever tool is current now: both only act on an edit that is still pending.
        scene_->CancelSmoothing();
        scene_->CancelTextureBrush();
        DeselectTools();
        return true;
    case ToolMarkArea:
        if (scene_->StartMarkArea()) {
            scene_->SetShowSelection(true);
            scene_->SetMarkingMode(true);
            tool_ = ToolMarkArea;
            active_ = true;
            emit RadiusUpdate(radius_);
            return true;
        }
        DeselectTools();
        return false;
    case ToolLumaBrush:
        if (scene_->StartTextureBrush()) {
            tool_ = ToolLumaBrush;
            active_ = false;
            emit RadiusUpdate(radius_);
            return true;
        }
        DeselectTools();
        return false;
    case ToolFillHoles:
        tool_ = ToolFillHoles;
        active_ = false;
        return true;
    case ToolRuler:
        tool_ = ToolRuler;
        active_ = true;
        return true;
    default:
        DeselectTools();
        return false;
    }
}

bool ModelRendering::KeyPress()
{
    if (tool_ != ToolLasso)
        return false;
    QVector3D n;
    if (!scene_->GetPosition()->ToNormalized(position_, n))
        n = QVector3D();
    scene_->LassoMoveLast(n.x(), n.y());
    return true;
}

bool ModelRendering::MousePress(const QPoint& p, bool ctrl)
{
    position_ = p;
    active_ = true;
    switch (tool_) {
    case ToolMark:
        // The side switch applies from the press's own marking pass on.
        scene_->SetMarkingMode(parameters_[ToolParameterFrontSideOnly] == 1);
        scene_->SetMarking(true);
        return true;
    case ToolSmooth:
        scene_->SetMarking(true);
        return Stroke(p, p);
    case ToolLasso: {
        if (p == QPoint(-1, -1)) {
            emit selectNavigate();
            return true;
        }
        QVector3D n;
        if (!scene_->GetPosition()->ToNormalized(p, n))
            n = QVector3D();
        return scene_->FinishLasso(n.x(), n.y(), ctrl);
    }
    case ToolMarkArea:
        scene_->SetMarking(true);
        return scene_->ApplyMarkArea(ctrl);
    case ToolLumaBrush:
        return true;
    case ToolFillHoles: {
        const unsigned hole = scene_->GetHoveredHole();
        if (hole != 0xFFFFFFFFu)
            emit toggleHole(static_cast<int>(hole));
        active_ = false;
        return false;
    }
    case ToolRuler:
        active_ = ctrl;
        return true;
    default:
        active_ = false;
        return false;
    }
}

bool ModelRendering::MouseDoubleClick(const QPoint&, bool)
{
    if (tool_ == ToolRuler) {
        active_ = true;
        scene_->RulerAddPicked();
        scene_->RulerRemoveSelected();
    }
    return true;
}

bool ModelRendering::IsToolBusy()
{
    return tool_ != ToolNavigate && active_;
}

bool ModelRendering::HasTool()
{
    return tool_ != ToolNavigate;
}

bool ModelRendering::ControlRelease()
{
    // The lasso's edge path of the single-model path: nothing is ever traced in this program.
    return tool_ == ToolLasso;
}

bool ModelRendering::MouseRelease(const QPoint& p)
{
    if (tool_ == ToolLasso)
        return true;
    if (IsBrushTool(tool_))
        scene_->SetMarking(false);
    active_ = false;
    position_ = p;
    if (tool_ == ToolSmooth)
        DropSmoothingFlags();
    return true;
}

void ModelRendering::DropSmoothingFlags()
{
    // A smoothing step takes the vertices flagged by the frames drawn since the step before, and
    // clears them; the frame drawn after a stroke's last step flags the vertices under the brush
    // once more. Those flags are nobody's marks: left alone, the next stroke would smooth them
    // wherever it starts, and a cut would remove them unseen. A stroke ended by a tool change
    // instead of a release stops marking here.
    if (active_)
        scene_->SetMarking(false);
    ClearSelection();
}

bool ModelRendering::MouseMove(const QPoint& previous, const QPoint& p, bool ctrl)
{
    position_ = p;
    switch (tool_) {
    case ToolMark:
        if (!active_)
            return false;
        if (scene_->BrushOn())
            scene_->SetInvertSelection(ctrl);
        return true;
    case ToolLasso: {
        QVector3D n;
        if (!scene_->GetPosition()->ToNormalized(p, n))
            n = QVector3D();
        scene_->LassoMoveLast(n.x(), n.y());
        return true;
    }
    case ToolSmooth:
        return active_ ? Stroke(previous, p) : false;
    case ToolLumaBrush: {
        if (!active_)
            return false;
        QVector3D direction;
        const float r = BrushGeometry(direction);
        if (r > 0.f)
            scene_->TextureBrushStroke(r, ctrl);
        return true;
    }
    case ToolRuler: {
        if (!active_) {
            QVector3D n;
            if (!scene_->GetPosition()->ToNormalized(p, n))
                n = QVector3D();
            scene_->RulerPick(n.x(), n.y());
        } else if (ctrl) {
            scene_->MoveRulerPoint();
        }
        return true;
    }
    default:
        return false;
    }
}

float ModelRendering::BrushGeometry(QVector3D& direction)
{
    IModelScenePosition* camera = scene_->GetPosition();
    bool invertible = false;
    const QMatrix4x4 inverse = camera->GetNormalMatrix(0).inverted(&invertible);
    if (!invertible)
        return 0.f;
    QVector3D a, b;
    if (!camera->Unproject(QPoint(0, 0), a) || !camera->Unproject(QPoint(radius_, 0), b))
        return 0.f;
    direction = inverse.map(QVector3D(0.f, 0.f, 1.f)).normalized();
    return (b - a).length();
}

bool ModelRendering::Stroke(const QPoint& from, const QPoint& to)
{
    QVector3D direction;
    const float r = BrushGeometry(direction);
    QVector3D a, b;
    IModelScenePosition* camera = scene_->GetPosition();
    if (r <= 0.f || !camera->Unproject(from, a) || !camera->Unproject(to, b))
        return false;
    return scene_->ApplyStroke(a, b, direction, r);
}

bool ModelRendering::Wheel(int delta, bool& changed)
{
    changed = false;
    const int step = delta > 0 ? -1 : (delta < 0 ? 1 : 0);
    if (IsBrushTool(tool_)) {
        if (step != 0) {
            const int r = std::clamp(radius_ + 10 * step, 10, 200);
            if (r != radius_) {
                radius_ = r;
                emit RadiusUpdate(r);
                changed = true;
            }
        }
        return true;
    }
    return tool_ == ToolLasso;
}

bool ModelRendering::UpdateHover(bool force)
{
    IModelScenePosition* camera = scene_->GetPosition();
    bool changed = false;
    camera->TakeChanged(&changed);
    if (!changed && !force)
        return false;
    if (tool_ != ToolMark && tool_ != ToolSmooth && tool_ != ToolMarkArea) {
        scene_->ResetPick();
        return true;
    }
    QVector3D m;
    QVector3D direction;
    if (camera->IsPickHover() && camera->UnprojectCursor(m)) {
        const float r = BrushGeometry(direction);
        if (r > 0.f)
            scene_->SetBrush(m, direction, r, static_cast<unsigned>(radius_));
    }
    return true;
}

unsigned ModelRendering::GetHoleCount()
{
    return scene_->HoleCount();
}

bool ModelRendering::SetHoleSelection(const std::vector<int>& holes)
{
    const bool result = scene_->SetHoleSelection(holes);
    emit HoleSetChanged();
    return result;
}

void ModelRendering::ClearSelection()
{
    scene_->ClearSelection();
    emit NeedUpdate();
}

IModelRendering* createModelRendering()
{
    return new ModelRendering();
}

void releaseModelRendering(IModelRendering* rendering)
{
    delete static_cast<ModelRendering*>(rendering);
}
