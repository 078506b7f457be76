// The OpenGL scene of the main 3D view. It owns every GPU object the view draws (the drawable
// groups of meshes and point clouds and the overlays), builds them from the surface store for the
// objects selected in the object model, draws them once per repaint and reports GL errors on
// standard output. One object with faces is drawn as a mesh; several objects, or objects without
// faces, as point clouds of their vertices. Created and owned by the main view controller, which
// forwards the widget's context and input to it. GUI thread only; every operation makes the
// scene's context current itself. A failed GL set-up is shown in a message box and leaves a scene
// that draws nothing.
#pragma once

#include <QMatrix4x4>
#include <QObject>
#include <QSet>
#include <QVector3D>
#include <map>
#include <memory>
#include <vector>

#include "rendering/DrawableGroup.h"
#include "rendering/IModelScene.h"
#include "rendering/IModelScenePosition.h"
#include "rendering/ModelScenePosition.h"
#include "rendering/ModelShaderParms.h"
#include "rendering/ModelShaderProgram.h"

class IGlobalObjects;
class IModelRendering;
class QOpenGLContext;
class QSurface;
class QOpenGLFunctions_4_3_Core;
class SceneVisibilityProbe;
class SdkSurfaceStorage;
class TextureAdjustRenderer;
namespace qelta::algorithms {
class TextureBrush;
class VBOLasso;
class VBOMeshLineLoop;
class VBOMeshSelection;
class VBORuler;
class VBOSphere;
} // namespace qelta::algorithms

class ModelScene : public ModelSceneSignals, public IModelScene, public IModelScenePositionProvider {
    Q_OBJECT

public:
    explicit ModelScene(IModelRendering* owner);
    ~ModelScene() override;

    void Init(IGlobalObjects* globals);
    // The widget's context; null (or another context) first releases everything of the old one.
    void InitializeGL(QOpenGLContext* context);

    // IModelScene
    ModelSceneSignals* GetObject() override { return this; }
    IModelScenePosition* GetPosition() override { return &camera_; }
    void UpdateMatrices(int view) override;
    void CreateScene(const QSet<quint64>& ids) override;
    void Render() override;
    bool ApplyEdit(int type) override;
    int FillHoles(const std::vector<int>& holes) override;
    void EmitSceneCreated() override;

    // IModelScenePositionProvider
    void ResetPick() override;
    bool GetPickedPoint(PickRecord& record) override;
    bool MarkSegment(const QVector3D& start, const QVector3D& end, const QVector3D& screenNormal,
                     float radius) override;
    bool ApplyStroke(const QVector3D& start, const QVector3D& end, const QVector3D& direction,
                     float radius) override;

    // State the view controller writes and reads.
    void SetRenderMode(unsigned mode) { renderMode_ = mode; }
    unsigned RenderMode() const { return renderMode_; }
    // Stores the brush and switches it on when anything differs or it was off.
    void SetBrush(const QVector3D& centre, const QVector3D& direction, float radius, unsigned pixels);
    bool BrushOn() const { return brushOn_; }
    void SetMarking(bool on);
    bool MarkingOn() const { return markingOn_; }
    bool SetInvertSelection(bool invert);
    bool InvertSelection() const { return invert_; }
    void SetMarkingMode(bool frontOnly) { markingMode_ = frontOnly; }
    bool MarkingMode() const { return markingMode_; }
    void SetShowSelection(bool show) { showSelection_ = show; }
    bool ShowSelection() const { return showSelection_; }
    bool PickedPoint(QVector3D& point) const;
    qelta::algorithms::VBOLasso* Lasso() const { return lasso_.get(); }
    qelta::algorithms::VBORuler* Ruler() const { return ruler_.get(); }
    qelta::algorithms::VBOMeshLineLoop* HoleLoops() const { return holeLoops_.get(); }
    qelta::algorithms::TextureBrush* Brush() const { return textureBrush_.get(); }
    unsigned HoleCount() const { return holeCount_; }
    std::vector<double> HoleLengths() override;
    bool PointCloudMode() const { return pointCloudMode_; }
    const QSet<quint64>& ShownIds() const { return shownIds_; }
    QOpenGLContext* Context() const { return context_; }
    // The surface the context was set up on (the context itself forgets it after doneCurrent).
    QSurface* Surface() const { return surface_; }
    MeshGroup* Meshes() const { return meshGroup_.get(); }
    CloudGroup* Clouds() const { return cloudGroup_.get(); }
    // The marker bits of one shown object (empty when it has none).
    std::vector<bool> MarkerSelection(quint64 id) const;

    // Edits, picking and marking (ModelSceneEdits.cpp).
    bool SetHoleSelection(const std::vector<int>& holes);
    unsigned GetHoveredHole();
    void ClearSelection();
    bool StartLasso();
    bool FinishLasso(float x, float y, bool invert);
    void LassoMoveLast(float x, float y);
    void LassoClear();
    bool StartSmoothing();
    void CancelSmoothing();
    bool StartMarkArea();
    bool ApplyMarkArea(bool invert);
    void EndMarkArea();
    bool StartTextureBrush();
    void TextureBrushStroke(float radius, bool invert);
    void CancelTextureBrush();
    void ApplyTextureBrush();
    void MoveRulerPoint();
    void RulerAddPicked();
    void RulerPick(float x, float y);
    void RulerRemoveSelected();
    void RulerClear();
    // A renderer that adjusts the texture of the shown mesh in place, when that mesh is the
    // surface `surfaceId` and textured; null otherwise. Throws the renderer's std::runtime_error.
    // The caller destroys it with the scene's context current.
    std::unique_ptr<TextureAdjustRenderer> CreateTextureAdjustRenderer(quint64 surfaceId);

signals:
    // The rebuild request (connected directly to OnCreateScene).
    void CreateSceneRequested(QSet<quint64> ids);

public slots:
    void OnfillHolesTool(bool on) override;
    void OnCreateScene(QSet<quint64> ids);
    void OnDeleteScene() override;

private:
    bool MakeCurrent();
    bool CheckGLError(int line);
    void SetUpGL();
    void UpdateBounds(const QSet<quint64>& ids);
    void DrawMarkers(quint64 id, const QMatrix4x4& mvp, const QMatrix4x4& aspect);
    void DrawPickMarker(const QMatrix4x4& view, const QMatrix4x4& aspect);
    void PickUnderCursor();
    void MarkMarkersInBrush(quint64 id, const QMatrix4x4& mvp, float rx, float ry, const QVector3D& cursor);
    QMatrix4x4 SurfaceMatrix(quint64 id) const;
    void DrawBrushMarking(const QMatrix4x4& mvp, float rx, float ry, const QVector3D& cursor);
    void BuildSingleMeshObjects(quint64 id);
    void ReleaseStoreTools();
    // Strength and hardness of the texture brush from the controller's parameters 2 and 1.
    void BrushStrength(bool invert, float& strength, float& hardness) const;
    bool ReadColour(int index, QVector3D& colour) const;
    void ShowCritical(const QString& text) const;

    ModelShaderProgram programs_;
    ModelShaderParms parms_;
    ModelScenePosition camera_;
    SceneBounds bounds_;
    QSet<quint64> shownIds_;
    std::map<int, std::vector<bool>> markerSelection_;
    int modelProgram_ = ModelShaderProgram::kNoProgram;
    unsigned renderMode_ = 17;
    IGlobalObjects* globals_ = nullptr;
    IModelRendering* owner_ = nullptr;
    QOpenGLContext* context_ = nullptr;
    QSurface* surface_ = nullptr;
    QOpenGLFunctions_4_3_Core* functions_ = nullptr;
    QVector3D picked_;
    bool pickedValid_ = false;
    QVector3D brushCentre_;
    QVector3D brushDirection_;
    float brushRadius_ = 0.f;
    unsigned brushPixels_ = 0;
    bool brushOn_ = false;
    bool markingOn_ = false;
    bool invert_ = false;
    bool markingMode_ = false;
    bool showSelection_ = false;
    unsigned holeCount_ = 0;
    quint64 holeSurface_ = 0; // the surface whose holes are listed
    bool fillHolesTool_ = false;
    std::unique_ptr<CloudGroup> cloudGroup_;
    std::unique_ptr<MeshGroup> meshGroup_;
    std::unique_ptr<qelta::algorithms::VBOMeshSelection> brushMarking_;
    std::unique_ptr<qelta::algorithms::VBOSphere> cursorSphere_;
    std::unique_ptr<qelta::algorithms::VBOMeshLineLoop> holeLoops_;
    std::unique_ptr<qelta::algorithms::VBOLasso> lasso_;
    std::unique_ptr<qelta::algorithms::TextureBrush> textureBrush_;
    std::unique_ptr<qelta::algorithms::VBORuler> ruler_;
    std::unique_ptr<SceneVisibilityProbe> probe_;
    bool pointCloudMode_ = true;
    bool previousMode_ = true;
    bool forceRebuild_ = true;
    // Set while the visibility probe renders: no picking or overlays then.
    bool probing_ = false;
    SdkSurfaceStorage* store_ = nullptr;
};
