// The controller of the main 3D view (the registry's shared rendering service). It owns the main
// scene, keeps what the editing tools share (current tool, render mode, tool parameters, brush
// radius in pixels) and turns the widget's input into scene operations: starting and ending tools,
// brush strokes, lasso points, hole picks, ruler points and the brush under the cursor. Tool
// states: Navigate (13) is the rest state; SetTool enters the others; a tool that cannot start
// leaves the controller in Navigate and answers false. GUI thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QVector3D>
#include <array>
#include <memory>

#include "rendering/IModelRendering.h"

class ModelScene;

class ModelRendering : public ModelRenderingSignals, public IModelRendering {
    Q_OBJECT
    Q_INTERFACES(IModelRendering)

public:
    ModelRendering();
    ~ModelRendering() override;

    bool Init(IGlobalObjects* globals) override;
    ModelRenderingSignals* GetObject() override { return this; }
    void SetContext(QOpenGLContext* context) override;
    IModelScene* GetScene() override;
    unsigned GetRenderMode() override { return renderMode_; }
    bool SetTool(int tool) override;
    void SetToolParameter(int index, int value) override;
    int GetToolParameter(int index) override;
    int GetTool() override { return tool_; }
    void DeselectTools() override;
    bool KeyPress() override;
    bool MousePress(const QPoint& position, bool ctrl) override;
    bool MouseDoubleClick(const QPoint& position, bool ctrl) override;
    bool IsToolBusy() override;
    bool HasTool() override;
    bool ControlRelease() override;
    bool MouseRelease(const QPoint& position) override;
    bool MouseMove(const QPoint& previous, const QPoint& position, bool ctrl) override;
    bool UpdateHover(bool force) override;
    bool Wheel(int delta, bool& changed) override;
    unsigned GetHoleCount() override;
    bool SetHoleSelection(const std::vector<int>& holes) override;
    void ClearSelection() override;

    ModelScene* Scene() const { return scene_.get(); }
    int Radius() const { return radius_; }
    bool IsActive() const { return active_; }

public slots:
    void OnSetRenderMode(unsigned mode) override;

private:
    // Brush radius in model units (0 when it cannot be measured) and the view direction.
    float BrushGeometry(QVector3D& direction);
    bool Stroke(const QPoint& from, const QPoint& to);
    bool IsBrushTool(int tool) const;
    void DropSmoothingFlags();

    IGlobalObjects* globals_ = nullptr;
    std::unique_ptr<ModelScene> scene_;
    int radius_ = 30;
    QPoint position_;
    unsigned renderMode_ = 17;
    int tool_ = 13;
    bool active_ = false;
    std::array<int, 4> parameters_{{1, 0, 0, 0}};
};

// Creation and release through the interface (the registry makes its own shared instance).
IModelRendering* createModelRendering();
void releaseModelRendering(IModelRendering* rendering);
