// A view controller: what a 3D view widget, the main window's tool commands, the render-mode
// actions and the hole list talk to. The main view's controller (ModelRendering) is one shared
// service made by the registry, which calls Init with itself (false makes the registry fail);
// each align view has its own. Input operations answer whether the view must be repainted.
// Everything runs on the GUI thread.
#pragma once

#include <QPoint>
#include <QtPlugin>
#include <vector>

#include "rendering/ModelRenderingSignals.h"

class IGlobalObjects;
class IModelScene;
class QOpenGLContext;

// The indices of IModelRendering::SetToolParameter and GetToolParameter.
enum ToolParameter : int {
    ToolParameterFrontSideOnly = 0, // 1: marking takes only front-facing triangles; 0: both sides
    ToolParameterBrushHardness = 1, // the luminosity brush's hardness
    ToolParameterBrushStrength = 2, // the luminosity brush's strength
    ToolParameterAlignSide = 3,     // align views: 0 the base view, 1 the align view
};

class IModelRendering {
public:
    virtual ~IModelRendering() = default;
    virtual bool Init(IGlobalObjects* globals) = 0;
    // The controller's signals and its render-mode request.
    virtual ModelRenderingSignals* GetObject() = 0;
    // The widget's context (null: the scene releases its GL objects).
    virtual void SetContext(QOpenGLContext* context) = 0;
    virtual IModelScene* GetScene() = 0;
    virtual unsigned GetRenderMode() = 0;
    // A RenderTool id; false when the tool did not start (the controller is then in Navigate).
    virtual bool SetTool(int tool) = 0;
    // `index` is a ToolParameter.
    virtual void SetToolParameter(int index, int value) = 0;
    virtual int GetToolParameter(int index) = 0;
    virtual int GetTool() = 0;
    virtual void DeselectTools() = 0;
    // A key press with Ctrl held.
    virtual bool KeyPress() = 0;
    virtual bool MousePress(const QPoint& position, bool ctrl) = 0;
    virtual bool MouseDoubleClick(const QPoint& position, bool ctrl) = 0;
    // The tool holds the mouse: the widget does not navigate.
    virtual bool IsToolBusy() = 0;
    virtual bool HasTool() = 0;
    virtual bool ControlRelease() = 0;
    virtual bool MouseRelease(const QPoint& position) = 0;
    virtual bool MouseMove(const QPoint& previous, const QPoint& position, bool ctrl) = 0;
    virtual bool UpdateHover(bool force) = 0;
    // Whether a tool took the wheel; `changed` tells whether it changed anything.
    virtual bool Wheel(int delta, bool& changed) = 0;
    virtual unsigned GetHoleCount() = 0;
    // Exactly the listed holes become selected.
    virtual bool SetHoleSelection(const std::vector<int>& holes) = 0;
    virtual void ClearSelection() = 0;
};
Q_DECLARE_INTERFACE(IModelRendering, "IModelRendering")
