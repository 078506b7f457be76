// The controller of one view of the point-pair alignment tool: a double click adds or deletes a
// picked point, a drag that starts with Ctrl held moves the point under the cursor over the
// surface, anything else navigates. Tool 8 (AlignPick) serves the "Base" and "Align" views, 9
// (AlignView) the combined view; tool parameter 3 is the view's side (0 base, 1 align). Owns its
// scene. GUI thread.
#pragma once

#include <QObject>
#include <map>
#include <memory>

#include "rendering/IModelRendering.h"

class alignToolModelScene;

class alignToolModelRendering : public ModelRenderingSignals, public IModelRendering {
    Q_OBJECT
    Q_INTERFACES(IModelRendering)

public:
    alignToolModelRendering();
    ~alignToolModelRendering() override;

    bool Init(IGlobalObjects* globals) override;
    ModelRenderingSignals* GetObject() override { return this; }
    void SetContext(QOpenGLContext* context) override;
    IModelScene* GetScene() override;
    unsigned GetRenderMode() override { return 1; }
    bool SetTool(int tool) override;
    void SetToolParameter(int index, int value) override { parameters_[index] = value; }
    int GetToolParameter(int index) override;
    int GetTool() override { return tool_; }
    void DeselectTools() override { tool_ = 13; }
    bool KeyPress() override { return true; }
    bool MousePress(const QPoint& position, bool ctrl) override;
    bool MouseDoubleClick(const QPoint& position, bool ctrl) override;
    bool IsToolBusy() override { return dragging_; }
    bool HasTool() override { return pressed_; }
    bool ControlRelease() override;
    bool MouseRelease(const QPoint& position) override;
    bool MouseMove(const QPoint& previous, const QPoint& position, bool ctrl) override;
    bool UpdateHover(bool) override { return true; }
    bool Wheel(int, bool& changed) override;
    unsigned GetHoleCount() override { return 0; }
    bool SetHoleSelection(const std::vector<int>&) override { return true; }
    void ClearSelection() override {}

    alignToolModelScene* Scene() const { return scene_.get(); }

public slots:
    void OnSetRenderMode(unsigned mode) override;

private:
    IGlobalObjects* globals_ = nullptr;
    std::unique_ptr<alignToolModelScene> scene_;
    bool dragging_ = false;
    bool pressed_ = false;
    int tool_ = 0;
    std::map<int, int> parameters_;
};
