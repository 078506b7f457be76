/*
 * Builds and draws the contents of one 3D view in an OpenGL context that it is given and does not
 * own. InitializeGL takes the context and makes the drawing objects, OnCreateScene fills either
 * the point cloud group or the mesh group from the storage's current selection, and Render draws
 * that group with the camera's matrices. The brush, marking and invert settings are only stored by
 * their setters and take effect in the next Render, which also reads back the depth under the
 * cursor for PickedPoint. Objects that borrow a mesh's buffers are released before the group that
 * holds the mesh, with the context current.
 */
#include "rendering/ModelScene.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_4_3_Core>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "algorithms/render/TextureBrush.h"
#include "algorithms/render/VBOLasso.h"
#include "algorithms/render/VBOMesh.h"
#include "algorithms/render/VBOMeshLineLoop.h"
#include "algorithms/render/VBOMeshSelection.h"
#include "algorithms/render/VBORuler.h"
#include "algorithms/render/VBOPointCloud.h"
#include "algorithms/render/VBOSphere.h"
#include "algorithms/render/glFunctions.h"
#include "model/IModelStorage.h"
#include "rendering/IModelRendering.h"
#include "rendering/RenderTypes.h"
#include "rendering/SceneVisibilityProbe.h"
#include "rendering/frameBounds.h"
#include "rendering/sceneGL.h"
#include "services/IGlobalObjects.h"
#include "settings/ISettings.h"
#include "storage/SdkSurfaceStorage.h"
#include "storage/refusalText.h"

namespace {

const char* debugSourceName(GLenum source)
{
    switch (source) {
    case 0x8246: return "OpenGL";
    case 0x8247: return "WindowSys";
    case 0x8248: return "ShaderCompiler";
    case 0x8249: return "3rdParty";
    case 0x824A: return "App";
    case 0x824B: return "Other";
    default: return "Unknown";
    }
}

const char* debugTypeName(GLenum type)
{
    switch (type) {
    case 0x824C: return "Error";
    case 0x824D: return "Deprecated";
    case 0x824E: return "Undefined";
    case 0x824F: return "Portability";
    case 0x8250: return "Performance";
    case 0x8251: return "Other";
    case 0x8268: return "Marker";
    case 0x8269: return "PushGrp";
    case 0x826A: return "PopGrp";
    default: return "Unknown";
    }
}

const char* debugSeverityName(GLenum severity)
{
    switch (severity) {
    case 0x826B: return "NOTIFY";
    case 0x9146: return "HIGH";
    case 0x9147: return "MED";
    case 0x9148: return "LOW";
    default: return "UNK";
    }
}

// OpenGL may call this from a driver thread unless synchronous debug output is enabled, so it
// touches no scene state and only prints.
void APIENTRY glDebugMessageHandler(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei, const GLchar* text,
                                    const void*)
{
    std::printf("%s:%s[%s](%d): %s\n", debugSourceName(source), debugTypeName(type), debugSeverityName(severity),
                static_cast<int>(id), text ? text : "");
    std::fflush(stdout);
}

// Row-major doubles of the surface store as a matrix (QMatrix4x4 takes its values row by row).
QMatrix4x4 matrixFromRows(const double* m)
{
    // The store's doubles are narrowed to float here. Entry m[3] lands in row 0, column 3, the x
    // translation of an affine transform.
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = static_cast<float>(m[i]);
    return QMatrix4x4(values);
}

// Keeps the low 32 bits of the id, so 0x100000002 gives 2. Each lookup and insertion in
// markerSelection_ goes through this function; a raw id used in one place would miss the entries
// written in another.
int markerKey(quint64 id)
{
    return static_cast<int>(static_cast<quint32>(id));
}

// The OpenGL features the view cannot work without (multitexture, shaders, buffers, frame
// buffers, textures of any size); a missing fixed-function pipeline is normal for a core context.
constexpr int kNeededFeatures = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000;

} // namespace

ModelScene::ModelScene(IModelRendering* owner) : owner_(owner)
{
    camera_.SetProvider(this);
    Q_INIT_RESOURCE(model_rendering);
    // The direct connection makes CreateScene synchronous: the scene is rebuilt before the emit
    // returns.
    connect(this, &ModelScene::CreateSceneRequested, this, &ModelScene::OnCreateScene, Qt::DirectConnection);
}

// Does nothing more when the context was already taken away with InitializeGL(nullptr), as
// OnDeleteScene returns at once without a context.
ModelScene::~ModelScene()
{
    OnDeleteScene();
}

void ModelScene::Init(IGlobalObjects* globals)
{
    globals_ = globals;
    parms_.Init(globals, &programs_);
    store_ = globals ? globals->GetSurfaceStorage() : nullptr;
}

bool ModelScene::MakeCurrent()
{
    return makeSceneCurrent(context_, surface_);
}

// Empties OpenGL's error queue and returns true if it held nothing, or if there are no functions
// to ask. One glGetError call reports one error, hence the loop; its limit of 64 keeps it finite
// when the driver goes on reporting errors, as can happen without a current context.
bool ModelScene::CheckGLError(int line)
{
    if (!functions_)
        return true;
    bool clean = true;
    for (int n = 0; n < 64; ++n) {
        const GLenum e = functions_->glGetError();
        if (e == GL_NO_ERROR)
            break;
        clean = false;
        std::printf("glError in file %s @ line %d: %s\n", "src/model_scene", line, qelta::algorithms::glErrorName(e));
    }
    if (!clean)
        std::fflush(stdout);
    return clean;
}

// Blocks until the user closes the box, and events are handled meanwhile. Callers therefore bring
// the members into a consistent state before they call it.
void ModelScene::ShowCritical(const QString& text) const
{
    qCritical("%s", qPrintable(text));
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

void ModelScene::UpdateMatrices(int view)
{
    parms_.SetMatrices(camera_.GetMvpMatrix(view), camera_.GetNormalMatrix(view));
}

// The ids only travel with the signal: OnCreateScene takes its set from the storage's selection.
// MarkedCount(0) follows the rebuild, so listeners reset their marks once the new scene stands.
void ModelScene::CreateScene(const QSet<quint64>& ids)
{
    emit CreateSceneRequested(QSet<quint64>(ids));
    emit MarkedCount(0);
}

void ModelScene::EmitSceneCreated()
{
    emit SceneCreated();
}

void ModelScene::OnfillHolesTool(bool on)
{
    fillHolesTool_ = on;
    Render();
}

// Moves the view to another context. The same context again is a no-op, null only tears the scene
// down, and a new one first releases everything made in the old one. On failure the three context
// members are null again, which the drawing code takes as an empty view.
void ModelScene::InitializeGL(QOpenGLContext* context)
{
    if (context == context_)
        return;
    OnDeleteScene();
    if (!context)
        return;
    context_ = context;
    surface_ = context->surface();
    // Null when the context cannot provide the 4.3 core functions. The test below checks this
    // first, then makes the context current, because initializeOpenGLFunctions needs a current
    // context.
    functions_ = context->versionFunctions<QOpenGLFunctions_4_3_Core>();
    // The registry makes the surface store after its services' Init: look it up once a view exists.
    if (globals_)
        store_ = globals_->GetSurfaceStorage();
    if (!functions_ || !MakeCurrent() || !functions_->initializeOpenGLFunctions()) {
        // Without OpenGL 4.3 the view stays empty; the rest of the program keeps working.
        functions_ = nullptr;
        // Cleared before the message box opens: a Render call that arrives while the box handles
        // events then returns at its first test.
        context_ = nullptr;
        surface_ = nullptr;
        ShowCritical(tr("Could not initialize OpenGL. OpenGL 4.3 or higher is required.\n"
                        "(Please switch to using a high performance graphics card)"));
        return;
    }

    QOpenGLFunctions features(context);
    const int have = static_cast<int>(features.openGLFeatures());
    if ((have & kNeededFeatures) != kNeededFeatures) {
        // The order must match the places %1 to %14 in the table, as each arg call fills the
        // lowest-numbered place left. The third bit, for example, fills the Buffers row.
        static const int bits[14] = {0x1,   0x2,   0x4,   0x8,   0x10,   0x20,   0x40,
                                     0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000};
        QString table = QStringLiteral(
            "<br><table><tr><td> Multitexture:<td>&nbsp;%1<tr><td> Shaders:<td>&nbsp;%2<tr><td> Buffers:<td>&nbsp;%3"
            "<tr><td> Framebuffers:<td>&nbsp;%4<tr><td> BlendColor:<td>&nbsp;%5<tr><td> BlendEquation:<td>&nbsp;%6"
            "<tr><td> BlendEquationSeparate:<td>&nbsp;%7<tr><td> BlendSubtract:<td>&nbsp;%8<tr><td> "
            "CompressedTextures:<td>&nbsp;%9<tr><td> Multisample:<td>&nbsp;%10<tr><td> StencilSeparate:<td>&nbsp;%11"
            "<tr><td> NPOTTextures:<td>&nbsp;%12<tr><td> NPOTTextureRepeat:<td>&nbsp;%13<tr><td> "
            "FixedFunctionPipeline:<td>&nbsp;%14</table>");
        for (int bit : bits)
            table = table.arg((have & bit) ? 1 : 0);
        QString text = tr("Not all OpenGL features are supported:").replace("\n", "<br>") + table;
        // Turns the 1 and 0 of each row into words after all places are filled. It works on the
        // whole text, so neither the heading nor its translations may contain these digits. The
        // box only informs; set-up goes on after it.
        text.replace("1", "yes").replace("0", "no");
        QMessageBox::information(nullptr, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    }

    try {
        qelta::algorithms::loadGLFunctions();
    } catch (const std::runtime_error& e) {
        functions_ = nullptr;
        context_ = nullptr;
        surface_ = nullptr;
        ShowCritical(QString::fromUtf8(e.what()));
        return;
    }
    // Has to follow loadGLFunctions, since the objects made here call OpenGL in their
    // constructors.
    SetUpGL();
    Render();

    using DebugHandler = void(APIENTRY*)(GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar*, const void*);
    using DebugCallback = void(APIENTRY*)(DebugHandler, const void*);
    using DebugControl = void(APIENTRY*)(GLenum, GLenum, GLenum, GLsizei, const GLuint*, GLboolean);
    using DebugInsert = void(APIENTRY*)(GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar*);
    auto callback = reinterpret_cast<DebugCallback>(qelta::algorithms::getGLProcAddress("glDebugMessageCallback"));
    auto control = reinterpret_cast<DebugControl>(qelta::algorithms::getGLProcAddress("glDebugMessageControl"));
    auto insert = reinterpret_cast<DebugInsert>(qelta::algorithms::getGLProcAddress("glDebugMessageInsert"));
    // The three entry points are used together; if one is absent, the view runs without debug
    // messages. The length -1 passed to insert tells OpenGL that the text ends at its null
    // character.
    if (callback && control && insert) {
        callback(glDebugMessageHandler, nullptr);
        control(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
        insert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 0, GL_DEBUG_SEVERITY_NOTIFICATION, -1,
               "Start debugging");
    }
}

void ModelScene::SetUpGL()
{
    // Each object on its own: a failure leaves the objects made before it and skips the others'
    // users, as every operation tests for the object it needs.
    auto attempt = [this](auto make) {
        try {
            make();
        } catch (const std::runtime_error& e) {
            ShowCritical(QString::fromUtf8(e.what()));
        }
    };
    attempt([this] { cloudGroup_ = std::make_unique<CloudGroup>(); });
    attempt([this] { meshGroup_ = std::make_unique<MeshGroup>(); });
    attempt([this] { cursorSphere_ = std::make_unique<qelta::algorithms::VBOSphere>(0.015f, 10, 10); });
    attempt([this] { lasso_ = std::make_unique<qelta::algorithms::VBOLasso>(); });
    attempt([this] { ruler_ = std::make_unique<qelta::algorithms::VBORuler>(); });
    attempt([this] { probe_ = std::make_unique<SceneVisibilityProbe>(functions_); });
}

// Releases everything that lives in the context, then forgets the context. The order matters: the
// objects' destructors need the context current, and the brush marking and hole loops use buffers
// of the mesh group, so they go first. Calling it again is harmless because context_ is null by
// then. With shownIds_ cleared, the next OnCreateScene treats each selected surface as new.
void ModelScene::OnDeleteScene()
{
    if (!context_)
        return;
    MakeCurrent();
    shownIds_.clear();
    // The store's tool objects hold drawables of this context.
    ReleaseStoreTools();
    textureBrush_.reset();
    brushMarking_.reset();
    holeLoops_.reset();
    cloudGroup_.reset();
    meshGroup_.reset();
    cursorSphere_.reset();
    lasso_.reset();
    ruler_.reset();
    probe_.reset();
    context_ = nullptr;
    surface_ = nullptr;
    functions_ = nullptr;
}

// Returns a copy with one flag per target marker, empty for a surface that has no entry.
std::vector<bool> ModelScene::MarkerSelection(quint64 id) const
{
    auto it = markerSelection_.find(markerKey(id));
    return it == markerSelection_.end() ? std::vector<bool>() : it->second;
}

void ModelScene::UpdateBounds(const QSet<quint64>& ids)
{
    bounds_ = frameBounds(globals_ ? globals_->GetModelStorage() : nullptr, ids);
    camera_.SetBounds(bounds_);
}

// Brings the drawables in line with the storage's selection, ignoring the argument. An empty
// selection or a missing drawing group leaves the scene as it is and sends no SceneCreated.
void ModelScene::OnCreateScene(QSet<quint64>)
{
    if (!globals_ || !context_ || !functions_ || !surface_ || !cloudGroup_ || !meshGroup_)
        return;
    if (!MakeCurrent())
        return;
    IModelStorage* storage = globals_->GetModelStorage();
    QSet<quint64> selection;
    if (storage)
        storage->GetSelectionWithChildren(selection);
    if (selection.isEmpty())
        return;

    std::int64_t faces = 0;
    for (quint64 id : selection) {
        SdkSurfaceInfo info;
        if (store_ && store_->getSurfaceInfo(id, info))
            faces += info.faceCount;
    }
    // Only a single surface with faces is shown as a mesh. One surface of 1000 faces gives false;
    // two such surfaces, or one with 0 faces, give true.
    const bool cloudMode = selection.size() > 1 || faces == 0;
    // Drawables are carried over only from one cloud scene to the next; a single mesh is built
    // anew each time. Clearing shownIds_ along with the groups makes the set difference below
    // count each selected id as added.
    if (forceRebuild_ || !cloudMode || cloudMode != pointCloudMode_ || cloudMode != previousMode_) {
        cloudGroup_->Clear();
        meshGroup_->Clear();
        shownIds_.clear();
        markerSelection_.clear();
        forceRebuild_ = false;
    }
    pointCloudMode_ = cloudMode;
    UpdateBounds(selection);
    previousMode_ = cloudMode;

    // With {1, 2} shown and {2, 3} selected, 1 is removed, 3 is added and 2 keeps its buffers. The
    // sets are copied first because subtract and unite change the set they are called on.
    const QSet<quint64> removed = QSet<quint64>(shownIds_).subtract(selection);
    const QSet<quint64> added = QSet<quint64>(selection).subtract(shownIds_);
    const QSet<quint64> visit = QSet<quint64>(shownIds_).unite(selection);
    shownIds_.clear();
    holeCount_ = 0;
    // They borrow the buffers of the drawables about to be replaced.
    ReleaseStoreTools();
    textureBrush_.reset();
    holeLoops_.reset();
    brushMarking_.reset();

    for (quint64 id : visit) {
        if (removed.contains(id)) {
            cloudGroup_->Remove(id);
            meshGroup_->Remove(id);
            continue;
        }
        if (!added.contains(id))
            continue;
        std::shared_ptr<qelta::types::triMesh> mesh = store_ ? store_->getSurfaceMesh(id) : nullptr;
        SdkSurfaceInfo info;
        if (store_)
            store_->getSurfaceInfo(id, info);
        // Three values make one centre, so 12 values give 4 flags, all unmarked. Surfaces kept
        // from the scene before do not get here and keep their marks.
        if (info.markerCentreValueCount > 0)
            markerSelection_[markerKey(id)] = std::vector<bool>(static_cast<std::size_t>(info.markerCentreValueCount / 3));
        if (!mesh)
            continue;
        if (pointCloudMode_)
            cloudGroup_->Add(id, mesh);
        else
            meshGroup_->Add(id, mesh);
        // An OpenGL error, such as running out of memory, ends the loading; the surfaces added so
        // far are still shown.
        if (!CheckGLError(__LINE__))
            break;
    }
    meshGroup_->Compact();
    cloudGroup_->Compact();
    // The ids come from the group and not from the selection, so a surface without a mesh does not
    // count as shown. Render relies on this: it draws nothing if the group's size and shownIds_
    // differ.
    for (quint64 id : (pointCloudMode_ ? cloudGroup_->Ids() : meshGroup_->Ids()))
        shownIds_.insert(id);

    if (shownIds_.size() == 1)
        BuildSingleMeshObjects(*shownIds_.begin());

    if (probe_) {
        // The probe draws the scene through Render, and probing_ keeps hole outlines, picking and
        // tool overlays out of that pass. The camera is reset only if nothing would be visible, so
        // the user's view survives a change of selection whenever it can.
        probing_ = true;
        const bool visible = probe_->IsSceneVisible([this] { Render(); });
        probing_ = false;
        if (!visible)
            camera_.ResetView();
    }
    emit SceneCreated();
}

// A surface without a stored transform stands at the identity.
QMatrix4x4 ModelScene::SurfaceMatrix(quint64 id) const
{
    double m[16];
    if (store_ && store_->getSurfaceTransform(id, m))
        return matrixFromRows(m);
    return QMatrix4x4();
}

bool ModelScene::ReadColour(int index, QVector3D& colour) const
{
    ISettings* settings = globals_ ? globals_->GetSettings() : nullptr;
    QVariant value;
    if (!settings || !settings->GetValue(index, value))
        return false;
    // The setting holds a colour as 0xRRGGBB: 0xFF8000 becomes (1, 0.502, 0). When the setting is
    // missing, the caller's colour stays untouched.
    const int c = value.toInt();
    colour = QVector3D(((c >> 16) & 0xFF) / 255.f, ((c >> 8) & 0xFF) / 255.f, (c & 0xFF) / 255.f);
    return true;
}

// Draws one frame: background, uniforms shared by all surfaces, each surface with its markers and
// marking pass, then picking and overlays. It also changes state: it can switch the brush off,
// mark vertices and target markers, and replace the picked point.
void ModelScene::Render()
{
    if (!context_ || !surface_ || !functions_ || !MakeCurrent())
        return;
    QOpenGLFunctions_4_3_Core* f = functions_;
    CheckGLError(__LINE__);
    QVector3D background;
    if (ReadColour(3, background)) {
        f->glClearColor(background.x(), background.y(), background.z(), 1.f);
        f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    CheckGLError(__LINE__);

    const bool clouds = pointCloudMode_;
    qelta::algorithms::ShaderProgram* program = clouds ? (cloudGroup_ ? cloudGroup_->Program() : nullptr)
                                                       : (meshGroup_ ? meshGroup_->Program() : nullptr);
    const std::size_t count = clouds ? (cloudGroup_ ? cloudGroup_->Size() : 0) : (meshGroup_ ? meshGroup_->Size() : 0);
    // The loop below pairs ids and drawables by index, so a group that does not match shownIds_ is
    // not drawn at all.
    if (!program || count == 0 || count != static_cast<std::size_t>(shownIds_.size()))
        return;
    const std::vector<quint64>& ids = clouds ? cloudGroup_->Ids() : meshGroup_->Ids();
    const auto& drawables = clouds ? cloudGroup_->Drawables() : meshGroup_->Drawables();

    program->use();
    const QMatrix4x4 view = camera_.GetMvpMatrix(0);
    const QMatrix4x4 normalView = camera_.GetNormalMatrix(0);
    QVector3D colour;
    if (ReadColour(1, colour))
        program->setUniform("FrontColor", colour.x(), colour.y(), colour.z());
    if (ReadColour(2, colour))
        program->setUniform("BackColor", colour.x(), colour.y(), colour.z());

    const int w = camera_.width();
    const int h = camera_.height();
    const float m = static_cast<float>(std::min(w, h));
    QMatrix4x4 aspect;
    // Undoes the stretching of normalized coordinates, so that spheres look round. A view of 800
    // by 400 scales x by 0.5 and y by 1.
    if (w > 0 && h > 0)
        aspect.scale(m / static_cast<float>(w), m / static_cast<float>(h), 1.f);
    // Pixels to normalized coordinates, which span 2 across the view: a brush of 30 pixels in a
    // view 600 wide gives 0.1. The two radii differ unless the view is square.
    const float rx = w > 0 ? 2.f * static_cast<float>(brushPixels_) / static_cast<float>(w) : 0.f;
    const float ry = h > 0 ? 2.f * static_cast<float>(brushPixels_) / static_cast<float>(h) : 0.f;
    QVector3D cursor;
    // A cursor outside the view ends the brush before the uniforms are set, so this frame marks no
    // vertices; SetBrush turns it on again.
    if (!camera_.ToNormalized(camera_.cursor(), cursor))
        brushOn_ = false;
    CheckGLError(__LINE__);

    program->setUniform("selectionMode", brushOn_);
    program->setUniform("showWireframe", (renderMode_ & ModeWireframe) != 0);
    program->setUniform("showSelection", showSelection_);
    // The view-mode bits reach the programs too: shading and visible sides.
    program->setUniform("shadingMode", renderMode_ & ModeShadingMask);
    program->setUniform("ShowFrontSide", (renderMode_ & ModeBackOnly) ? 0u : 1u);
    program->setUniform("ShowBackSide", (renderMode_ & ModeFrontOnly) ? 0u : 1u);
    // The smoothing brush flags vertices for its own steps only: they are not marked for a cut,
    // and target markers under it are not marked at all.
    const bool smoothing = store_ && store_->hasMarkingHelper();
    if (brushOn_) {
        program->setUniform("selectionRadius", rx, ry);
        program->setUniform("cursor", cursor.x(), cursor.y());
        program->setUniform("doMarkTriangles", markingOn_);
        program->setUniform("invertSelection", invert_);
        // Sent as 1 for each frame drawn with the marking brush, however many vertices it touches;
        // it is no real count.
        if (markingOn_ && !smoothing)
            emit MarkedCount(1);
    }

    for (std::size_t i = 0; i < drawables.size(); ++i) {
        const quint64 id = ids[i];
        // Bound again for each surface, because the markers, marking pass and outlines drawn for
        // the previous one can leave another program active.
        program->use();
        const QMatrix4x4 model = SurfaceMatrix(id);
        QMatrix4x4 rotation = model;
        // Normals are directions and must not be moved, so the surface's translation is dropped
        // and only its rotation part is combined with the normal matrix.
        rotation.setColumn(3, QVector4D(0.f, 0.f, 0.f, 1.f));
        const QMatrix4x4 mvp = view * model;
        const QMatrix4x4 normal = normalView * rotation;
        program->setUniformMatrix4("MVP", mvp.constData());
        program->setUniformMatrix4("NormalMatrix", normal.constData());
        drawables[i]->draw();
        if (renderMode_ & ModeMarkers)
            DrawMarkers(id, mvp, aspect);
        if (brushOn_ && markingOn_ && brushMarking_)
            DrawBrushMarking(mvp, rx, ry, cursor);
        // Runs after DrawMarkers, so a marker that is newly marked changes colour in the next
        // frame.
        if (markingOn_ && !smoothing)
            MarkMarkersInBrush(id, mvp, rx, ry, cursor);
        CheckGLError(__LINE__);
        if (fillHolesTool_ && holeCount_ != 0 && holeLoops_ && !probing_) {
            holeLoops_->setMVP(mvp.constData());
            // The point read back by an earlier frame, as PickUnderCursor runs only after this
            // loop.
            holeLoops_->cursor = {{picked_.x(), picked_.y(), picked_.z()}};
            holeLoops_->draw();
        }
    }

    // The probe needs the surfaces alone. Leaving here also keeps picked_ as the last ordinary
    // frame set it.
    if (probing_)
        return;
    // Has to come before the lasso, the ruler and the pick marker, or their depth could be read as
    // a point of the surface.
    PickUnderCursor();
    if (lasso_)
        lasso_->draw();
    if (ruler_) {
        ruler_->setMVP(view.constData());
        ruler_->setOverlayMatrix(aspect.constData());
        ruler_->setDecimalPoint(windowDecimalPoint().toStdString());
        ruler_->draw();
        CheckGLError(__LINE__);
    }
    if (owner_ && !owner_->IsToolBusy() && camera_.IsPickActive()) {
        DrawPickMarker(view, aspect);
        CheckGLError(__LINE__);
    }
}

void ModelScene::DrawBrushMarking(const QMatrix4x4& mvp, float rx, float ry, const QVector3D& cursor)
{
    // The marking pass renders off screen: the frame buffer and viewport of the frame go back.
    GLint framebuffer = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    functions_->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    functions_->glGetIntegerv(GL_VIEWPORT, viewport);
    brushMarking_->setMVP(mvp.constData());
    brushMarking_->cursor = {{cursor.x(), cursor.y()}};
    brushMarking_->radius = {{rx, ry}};
    brushMarking_->invert = invert_;
    brushMarking_->visibleOnly = markingMode_;
    brushMarking_->draw();
    // GL_FRAMEBUFFER sets the read binding too, so the depth that PickUnderCursor reads later
    // comes from this frame's buffer and not from the marking pass.
    functions_->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    functions_->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

// Returns the perimeter of each hole of the single shown mesh, in the store's order and measured
// on the stored points, without the surface's transform. The list is empty when there are no holes
// or their data cannot be fetched.
std::vector<double> ModelScene::HoleLengths()
{
    std::vector<double> lengths;
    std::vector<SdkHoleLoop> holes;
    SdkSurfaceInfo info;
    if (!store_ || holeCount_ == 0 || !store_->getSurfaceInfo(holeSurface_, info) || !info.points ||
        !store_->getSurfaceHoles(holeSurface_, holes))
        return lengths;
    const auto inside = [&](std::int32_t v) { return v >= 0 && v < info.vertexCount; };
    for (const SdkHoleLoop& hole : holes) {
        double length = 0.0;
        for (std::size_t i = 0; i < hole.size(); ++i) {
            // The remainder closes the loop: for {4, 7, 9} the edges are 4-7, 7-9 and 9-4. An edge
            // with an index outside the vertex array is left out of the sum.
            const std::int32_t a = hole[i], b = hole[(i + 1) % hole.size()];
            if (!inside(a) || !inside(b))
                continue;
            const float* p = info.points + 3 * static_cast<std::size_t>(a);
            const float* q = info.points + 3 * static_cast<std::size_t>(b);
            length += std::sqrt(double(p[0] - q[0]) * (p[0] - q[0]) + double(p[1] - q[1]) * (p[1] - q[1]) +
                                double(p[2] - q[2]) * (p[2] - q[2]));
        }
        // Added even when it is 0, so that entry i belongs to hole i.
        lengths.push_back(length);
    }
    return lengths;
}

// Makes the hole outlines and the brush's marking pass, which exist only while exactly one surface
// is shown. Both work on the mesh's own buffers instead of copies, so they have to be released
// before the mesh is replaced. If making them fails, holeCount_ and the HolesExists signal still
// reflect the store's data.
void ModelScene::BuildSingleMeshObjects(quint64 id)
{
    holeSurface_ = id;
    std::vector<SdkHoleLoop> holes;
    if (store_)
        store_->getSurfaceHoles(id, holes);
    holeCount_ = static_cast<unsigned>(holes.size());
    std::shared_ptr<qelta::algorithms::VBOMesh> mesh = meshGroup_->FirstMesh();
    try {
        if (!holes.empty() && mesh) {
            std::vector<qelta::algorithms::VBOMeshLineLoop::Loop> loops;
            for (const SdkHoleLoop& h : holes)
                loops.emplace_back(static_cast<std::uint32_t>(h.size()), reinterpret_cast<const std::uint32_t*>(h.data()));
            holeLoops_ = std::make_unique<qelta::algorithms::VBOMeshLineLoop>(mesh->positionsBuffer(), loops);
        }
        if (!pointCloudMode_ && mesh)
            brushMarking_ = std::make_unique<qelta::algorithms::VBOMeshSelection>(
                mesh->positionsBuffer(), mesh->indexBuffer(), mesh->vertexSelectionBuffer(), mesh->faceCount(),
                mesh->vertexCount());
    } catch (const std::runtime_error& e) {
        ShowCritical(QString::fromUtf8(e.what()));
    }
    emit HolesExists(holeCount_ > 0);
}

// Needs the context current, since deleting the helpers deletes their drawables; both
// OnDeleteScene and OnCreateScene see to that first.
void ModelScene::ReleaseStoreTools()
{
    if (!store_)
        return;
    store_->deleteMarkingHelper(true);
    store_->deleteSelectionHelper();
}

void ModelScene::DrawMarkers(quint64 id, const QMatrix4x4& mvp, const QMatrix4x4& aspect)
{
    if (!cursorSphere_ || !store_)
        return;
    SdkSurfaceInfo info;
    if (!store_->getSurfaceInfo(id, info) || info.markerCentreValueCount <= 0 || !info.markerCentres)
        return;
    auto it = markerSelection_.find(markerKey(id));
    // Flags that do not match the surface's present marker count are out of date, and no marker is
    // drawn for them.
    if (info.markerCount == 0 || it == markerSelection_.end() ||
        it->second.size() != static_cast<std::size_t>(info.markerCount))
        return;
    const std::size_t centres = static_cast<std::size_t>(info.markerCentreValueCount / 3);
    for (std::size_t j = 0; j < it->second.size() && j < centres; ++j) {
        const float* c = info.markerCentres + 3 * j;
        const QVector3D p = mvp.map(QVector3D(c[0], c[1], c[2]));
        QMatrix4x4 matrix;
        // The sphere is placed at the already projected centre, so the zoom moves it but does not
        // change its size on the screen.
        matrix.translate(p);
        matrix = matrix * aspect;
        cursorSphere_->color = it->second[j] ? std::array<float, 4>{{1.f, 0.f, 0.f, 0.8f}}
                                             : std::array<float, 4>{{0.f, 1.f, 0.f, 0.8f}};
        cursorSphere_->setMVP(matrix.constData());
        cursorSphere_->draw();
    }
}

void ModelScene::DrawPickMarker(const QMatrix4x4& view, const QMatrix4x4& aspect)
{
    QVector3D anchor;
    if (!cursorSphere_ || !camera_.GetPickedScreenPoint(anchor))
        return;
    // Without the depth test the anchor shows through the surface in front of it. The test is
    // switched on again because the surfaces of the next frame need it.
    functions_->glDisable(GL_DEPTH_TEST);
    QMatrix4x4 matrix;
    matrix.translate(view.map(anchor));
    matrix = matrix * aspect;
    cursorSphere_->color = {{1.f, 0.f, 0.f, 0.25f}};
    cursorSphere_->setMVP(matrix.constData());
    cursorSphere_->draw();
    functions_->glEnable(GL_DEPTH_TEST);
}

// Turns the depth under the cursor back into a point and keeps it in picked_. It reads the frame
// being drawn, so it has to run inside Render while the context is current.
void ModelScene::PickUnderCursor()
{
    const QPoint c = camera_.cursor();
    QVector3D n;
    bool invertible = false;
    const QMatrix4x4 inverse = camera_.GetMvpMatrix(0).inverted(&invertible);
    const int w = camera_.width();
    const int h = camera_.height();
    // The cursor outside the view has nothing under it (and reading there is undefined).
    if (!camera_.ToNormalized(c, n) || !invertible) {
        pickedValid_ = false;
        return;
    }
    float depth = 1.f;
    if (pointCloudMode_) {
        // A cloud has gaps between its points, so the depth is averaged over a window clamped to
        // the view. OpenGL counts rows from the bottom: with the cursor at (100, 50) in a view 600
        // high, its row is 549 and the window covers columns 89 to 111 and rows 538 to 560.
        depth = meanDepthInWindow(functions_, std::max(c.x() - 11, 0), std::max(h - c.y() - 12, 0),
                                  std::min(c.x() + 11, w - 1), std::min(h - c.y() + 10, h - 1));
    } else {
        functions_->glReadPixels(c.x(), h - c.y() - 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    }
    // A depth of 1 is the cleared background, so nothing was hit. Otherwise depth 0 to 1 is mapped
    // to -1 to 1, for example 0.75 to 0.5, and the inverse view matrix gives a point in scene
    // coordinates, with the surfaces' transforms included.
    if (depth != 1.f) {
        picked_ = inverse.map(QVector3D(n.x(), n.y(), 2.f * depth - 1.f));
        pickedValid_ = true;
    } else {
        pickedValid_ = false;
    }
}

void ModelScene::MarkMarkersInBrush(quint64 id, const QMatrix4x4& mvp, float rx, float ry, const QVector3D& cursor)
{
    auto it = markerSelection_.find(markerKey(id));
    if (it == markerSelection_.end() || it->second.empty() || !store_ || rx <= 0.f || ry <= 0.f)
        return;
    SdkSurfaceInfo info;
    if (!store_->getSurfaceInfo(id, info) || !info.markerCentres)
        return;
    const std::size_t centres = static_cast<std::size_t>(info.markerCentreValueCount / 3);
    for (std::size_t j = 0; j < it->second.size() && j < centres; ++j) {
        const float* c = info.markerCentres + 3 * j;
        const QVector3D p = mvp.map(QVector3D(c[0], c[1], c[2]));
        const float dx = cursor.x() - p.x();
        const float dy = cursor.y() - p.y();
        // The brush is an ellipse in normalized coordinates, so dx is scaled to the units of y.
        // With rx 0.1, ry 0.2, dx 0.05 and dy 0.1 the distance is hypot(0.1, 0.1) = 0.141, inside
        // 0.2. The two comparisons before it reject distant markers cheaply.
        if (std::fabs(dx) < rx && std::fabs(dy) < ry && std::hypot(dx * ry / rx, dy) <= ry)
            it->second[j] = !invert_;
    }
}

// Stores the brush without drawing. Render uses only the pixel radius and the camera's cursor for
// the marking; this call also turns the brush on again after the cursor had left the view.
void ModelScene::SetBrush(const QVector3D& centre, const QVector3D& direction, float radius, unsigned pixels)
{
    if (!brushOn_ || centre != brushCentre_ || direction != brushDirection_ || radius != brushRadius_ ||
        pixels != brushPixels_) {
        brushCentre_ = centre;
        brushDirection_ = direction;
        brushRadius_ = radius;
        brushPixels_ = pixels;
        brushOn_ = true;
    }
}

void ModelScene::SetMarking(bool on)
{
    markingOn_ = on;
    // Drawing at once lets a press mark what lies under the brush before the mouse moves.
    Render();
}

// Ignored while the brush is off, yet the answer is true either way. The value holds until the
// next call.
bool ModelScene::SetInvertSelection(bool invert)
{
    if (brushOn_)
        invert_ = invert;
    return true;
}

// Gives the point found by the last picking frame; without one it returns false and leaves the
// argument untouched.
bool ModelScene::PickedPoint(QVector3D& point) const
{
    if (!pickedValid_)
        return false;
    point = picked_;
    return true;
}


