// A 3D view under test: the main view widget in a window on the virtual X server, with the real
// controller, scene, surface store and settings, and an object model that answers only what the
// view asks (selection and render boxes). Plus the small meshes the view tests draw.
#pragma once

#include <QColor>
#include <QImage>
#include <QMatrix4x4>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QWidget>
#include <memory>
#include <vector>

#include "model/IModelStorage.h"
#include "settings/AppSettings.h"
#include "support/registryStub.h"

class Model3DWidget;
class ModelRendering;
class ModelScene;
class SdkSurfaceStorage;
class IModelScenePosition;
namespace qelta::types {
class triMesh;
}

// A QApplication for the whole test program (made on first use, OpenGL 4.3 core by default).
void ensureViewApplication();

// Selection and render boxes; every other query answers nothing.
class ViewModelStorage : public ModelStorageSignals, public IModelStorage {
    Q_OBJECT
    Q_INTERFACES(IModelStorage)

public:
    QSet<quint64> selection;
    QMap<quint64, ModelFrameRecord> frames;

    bool Init(IGlobalObjects*) override { return true; }
    IGlobalObjects* GetGlobalObjects() override { return nullptr; }
    ModelStorageSignals* GetQObject() override { return this; }
    bool GetObjectIds(quint64, ModelIdList&, int, bool) override { return false; }
    int GetObjectCount(int) override { return 0; }
    bool GetParentId(quint64, quint64&) override { return false; }
    bool SetParent(quint64, quint64) override { return false; }
    void SetProjectInfo(quint64, const ModelProjectInfo&) override {}
    void SetScanInfo(quint64, const ModelScanInfo&) override {}
    bool GetProjectInfo(quint64, ModelProjectInfo&) override { return false; }
    bool GetScanInfo(quint64, ModelScanInfo&, quint64*) override { return false; }
    bool GetFrameInfo(quint64 id, ModelFrameRecord& record) override;
    quint64 CreateResultObject(int, quint64, int) override { return 0; }
    quint64 NewId() override { return 0; }
    void SetSelectedObjects(const ModelIdSet& ids) override;
    ModelIdSet GetSelectedObjects() override { return selection; }
    void GetSelectionWithChildren(ModelIdSet& ids) override { ids = selection; }
    void DeleteSelectedObjects() override {}
    void SetExpandedObjects(const ModelIdSet&) override {}
    ModelIdSet GetExpandedObjects() override { return {}; }
    void RemoveExpandedObject(quint64) override {}
    void AddExpandedObject(quint64) override {}
    void SetCheckedScans(const ModelIdSet&) override {}
    ModelIdSet GetCheckedScans() override { return {}; }
    IModelProjectLoad* CreateProjectLoad() override { return nullptr; }
    bool AddProject(quint64, const ModelProjectInfo&) override { return false; }
    void AddScanFromLoad(const ModelProjectInfo&, quint64&, quint64&) override {}
    bool AddScan(quint64, quint64, const ModelScanInfo&) override { return false; }
    void ApplyProjectLoad(IModelProjectLoad*) override {}
    void ReleaseProjectLoad(IModelProjectLoad*) override {}
    void AddPlannedObject(const ModelIdSet&) override {}
    void UpdateFrameRenderData(quint64) override {}
};

class ViewRegistry : public RegistryStub {
public:
    std::shared_ptr<IModelRendering> rendering;
    std::shared_ptr<IModelRendering> GetModelRendering() override { return rendering; }
};

// Colours of the view under test.
constexpr int kBackground = 0x000000;
constexpr int kFront = 0xFF0000;
constexpr int kBack = 0x0000FF;

class ViewHarness {
public:
    explicit ViewHarness(int size = 200);
    ~ViewHarness();

    // Files the mesh in the store under `id` (scan 1) with its render box in the object model;
    // `holes`: the store keeps its hole list.
    void addSurface(quint64 id, const std::shared_ptr<qelta::types::triMesh>& mesh, bool holes = false);
    // Selects the ids and lets the view rebuild and repaint.
    void select(const QSet<quint64>& ids);
    QImage frame();
    QColor pixel(const QPoint& p) { return frame().pixelColor(p); }
    // Where a model point lands in the widget, in pixels.
    QPoint project(const QVector3D& point);
    void settle();
    // Selects, fits the view and repaints.
    void show(const QSet<quint64>& ids);
    // Mouse input as the widget receives it (positions in widget pixels).
    void move(const QPoint& p, Qt::MouseButtons buttons = Qt::NoButton);
    void press(const QPoint& p, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void release(const QPoint& p, Qt::MouseButton button = Qt::LeftButton);
    void doubleClick(const QPoint& p);
    // The selection flags of the scene's drawable `index` (mesh or cloud group, as shown).
    std::vector<std::uint32_t> flags(std::size_t index = 0);
    // Normalised device coordinates of a model point.
    QVector3D ndc(const QVector3D& point);

    IModelScenePosition* camera();
    ModelScene* scene();

    ViewRegistry registry;
    AppSettings settings;
    ViewModelStorage storage;
    std::unique_ptr<SdkSurfaceStorage> store;
    std::shared_ptr<ModelRendering> rendering;
    std::unique_ptr<QWidget> window;
    Model3DWidget* widget = nullptr;
    int size;
};

// A cube of half-size `half` around `centre` with 24 vertices (four per face, so each vertex
// carries its face's outward normal) and 12 outward-wound triangles.
std::shared_ptr<qelta::types::triMesh> makeCube(const QVector3D& centre, float half);
// A square of side `side` in the plane z = `z`, corner at (0, 0), two triangles, textured with a
// 4 x 4 image of distinct colours: per vertex (u, v) = (x, y) / side, or with per-face coordinates
// mirrored in u, so the two paths show different pictures.
std::shared_ptr<qelta::types::triMesh> makeTexturedSquare(float side, float z, bool perFace);
// The texel colour of the square's image at (u, v).
QColor squareTexel(float u, float v, bool perFace);
// A point cloud of the given points with no normals.
std::shared_ptr<qelta::types::triMesh> makeCloud(const std::vector<QVector3D>& points);

// Colour distance (largest channel difference).
int colourDistance(const QColor& a, const QColor& b);
