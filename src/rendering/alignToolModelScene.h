// The scene of one view of the point-pair alignment tool: the "Base" view, the "Align" view or
// the combined view. It draws its models (the combined and base views with the alignment's
// drawing transforms and group colours), their target markers, the picked points of its side as
// numbered markers and the rotation-centre dot, picks the surface point under the cursor from the
// depth buffer, and adds, deletes and drags picked points, handing them to the alignment state
// (AlignProvider), which computes the alignment after every change. GUI thread; each operation
// makes the view's own context current.
#pragma once

#include <QObject>
#include <QSet>
#include <QVector3D>
#include <memory>
#include <vector>

#include "rendering/DrawableGroup.h"
#include "rendering/IModelScene.h"
#include "rendering/IModelScenePosition.h"
#include "rendering/ModelScenePosition.h"
#include "rendering/ModelShaderParms.h"
#include "rendering/ModelShaderProgram.h"

class AlignProvider;
class IGlobalObjects;
class IModelRendering;
class QOpenGLContext;
class QSurface;
class QOpenGLFunctions_4_3_Core;
class SdkSurfaceStorage;
namespace qelta::algorithms {
class VBOSphere;
}

class alignToolModelScene : public ModelSceneSignals, public IModelScene, public IModelScenePositionProvider {
    Q_OBJECT

public:
    explicit alignToolModelScene(IModelRendering* owner);
    ~alignToolModelScene() override;

    void Init(IGlobalObjects* globals);
    void SetContext(QOpenGLContext* context);

    ModelSceneSignals* GetObject() override { return this; }
    IModelScenePosition* GetPosition() override { return &camera_; }
    void UpdateMatrices(int) override {}
    void CreateScene(const QSet<quint64>& ids) override;
    void Render() override;
    bool ApplyEdit(int) override { return true; }
    int FillHoles(const std::vector<int>&) override { return -1; }
    void EmitSceneCreated() override {}

    void ResetPick() override {}
    bool GetPickedPoint(PickRecord& record) override;
    bool MarkSegment(const QVector3D&, const QVector3D&, const QVector3D&, float) override { return true; }
    bool ApplyStroke(const QVector3D&, const QVector3D&, const QVector3D&, float) override { return true; }

    // Adds the point under the cursor or deletes the grabbed one, then hands the points over.
    void TogglePoint();
    // Grabs the first point within 0.05 (normalised units, x-y plane) of the pixel.
    void GrabAt(const QPoint& pixel);
    // Moves the grabbed point to the point under the cursor.
    void DragGrabbed();

    const std::vector<QVector3D>& Points() const { return points_; }
    int Grabbed() const { return grabbed_; }
    bool Picked(QVector3D& point) const;
    std::size_t LabelCount() const { return labels_ ? labels_->Size() : 0; }

signals:
    void CreateSceneRequested(QSet<quint64> ids);

public slots:
    void OnCreateScene();
    void OnDeleteScene() override;
    void assignAlignProvider(AlignProvider* provider);
    void clearPoints(int index);
    void clearPoints();

private:
    bool MakeCurrent();
    void Clear();
    void RebuildLabels();
    void AddLabel(int number);
    void PickUnderCursor(const QMatrix4x4& view);
    void HandOver();
    int Side() const;

    ModelScenePosition camera_;
    ModelShaderProgram programs_;
    ModelShaderParms parms_;
    QSet<quint64> ids_;
    IModelRendering* owner_ = nullptr;
    IGlobalObjects* globals_ = nullptr;
    QOpenGLContext* context_ = nullptr;
    QSurface* surface_ = nullptr;
    QOpenGLFunctions_4_3_Core* functions_ = nullptr;
    std::unique_ptr<CloudGroup> clouds_;
    std::unique_ptr<MeshGroup> meshes_;
    std::unique_ptr<qelta::algorithms::VBOSphere> sphere_;
    std::unique_ptr<LabelGroup> labels_;
    std::vector<QVector3D> points_;
    QVector3D pickPoint_;
    bool picked_ = false;
    int grabbed_ = -1;
    bool viewReset_ = false;
    float background_[3] = {0.f, 0.f, 0.f};
    float front_[3] = {0.f, 0.f, 0.f};
    float back_[3] = {0.f, 0.f, 0.f};
    AlignProvider* provider_ = nullptr;
    SdkSurfaceStorage* store_ = nullptr;
    std::vector<bool> cloudFlags_;
};
