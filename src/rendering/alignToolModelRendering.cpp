/*
 * Turns tool choices and mouse events into calls on the scene it owns. A move without a drag looks
 * for a picked point near the cursor, and a following double click or Ctrl drag acts on the point
 * found there. The two flags dragging_ and pressed_ carry the button state between events and are
 * what IsToolBusy and HasTool report.
 */
#include "rendering/alignToolModelRendering.h"

#include "rendering/RenderTypes.h"
#include "rendering/alignToolModelScene.h"

alignToolModelRendering::alignToolModelRendering() : scene_(std::make_unique<alignToolModelScene>(this))
{
}

alignToolModelRendering::~alignToolModelRendering() = default;

bool alignToolModelRendering::Init(IGlobalObjects* globals)
{
    globals_ = globals;
    scene_->Init(globals);
    return globals != nullptr;
}

void alignToolModelRendering::SetContext(QOpenGLContext* context)
{
    if (context)
        scene_->SetContext(context);
}

IModelScene* alignToolModelRendering::GetScene()
{
    return scene_.get();
}

void alignToolModelRendering::OnSetRenderMode(unsigned)
{
    // The requested mode is dropped because GetRenderMode is fixed at 1; listeners are still
    // notified.
    emit RenderModeChanged();
}

bool alignToolModelRendering::SetTool(int tool)
{
    switch (tool) {
    case ToolCut:
    case ToolAccept:
        DeselectTools();
        return true;
    case ToolAlignPick:
        tool_ = ToolAlignPick;
        // The scene ignores an index that is not its own side, so asking for both clears this view
        // whichever side it shows.
        scene_->clearPoints(0);
        scene_->clearPoints(1);
        return true;
    case ToolAlignView:
        tool_ = ToolAlignView;
        return true;
    default:
        DeselectTools();
        return false;
    }
}

int alignToolModelRendering::GetToolParameter(int index)
{
    auto it = parameters_.find(index);
    return it == parameters_.end() ? 0 : it->second;
}

bool alignToolModelRendering::MousePress(const QPoint&, bool ctrl)
{
    // Releasing Ctrl ends the drag but leaves pressed_ set until the mouse button is released.
    dragging_ = ctrl;
    if (ctrl)
        pressed_ = true;
    return true;
}

bool alignToolModelRendering::MouseDoubleClick(const QPoint&, bool)
{
    scene_->TogglePoint();
    return true;
}

bool alignToolModelRendering::ControlRelease()
{
    dragging_ = false;
    return true;
}

bool alignToolModelRendering::MouseRelease(const QPoint&)
{
    dragging_ = pressed_ = false;
    return true;
}

bool alignToolModelRendering::MouseMove(const QPoint&, const QPoint& position, bool)
{
    // The grab is not searched again during a drag, or a fast move beyond the grab radius would
    // lose the point.
    if (dragging_)
        scene_->DragGrabbed();
    else
        scene_->GrabAt(position);
    return true;
}

bool alignToolModelRendering::Wheel(int, bool& changed)
{
    changed = false;
    return false;
}
