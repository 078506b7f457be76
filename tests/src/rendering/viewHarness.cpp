/*
 * Drives the real 3D view widget in a shown window and builds the small meshes it draws. A mesh
 * goes into the surface store and its bounds into the model storage; the selection signal then
 * tells the view what to show, and pending events are processed before results are read. Pictures
 * come from the framebuffer, selection flags from the scene's drawables. Mouse positions are
 * widget pixels, which project() works out from model points.
 */
#include "viewHarness.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "algorithms/render/Drawable.h"
#include "rendering/DataCalculations.h"
#include "rendering/IModelScene.h"
#include "rendering/IModelScenePosition.h"
#include "rendering/Model3DWidget.h"
#include "rendering/ModelRendering.h"
#include "rendering/ModelScene.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/testSupport.h"
#include "types/triMesh.h"

using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;

void ensureViewApplication()
{
    if (QApplication::instance())
        return;
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
    // instead of locals that end with this call.
    static int argc = 1;
    static char name[] = "test_view";
    static char* argv[] = {name, nullptr};
    Model3DWidget::SetDefaultSurfaceFormat();
    new QApplication(argc, argv);
    testsupport::useProgramNumberFormat();
}

bool ViewModelStorage::GetFrameInfo(quint64 id, ModelFrameRecord& record)
{
    auto it = frames.find(id);
    if (it == frames.end())
        return false;
    record = *it;
    return true;
}

void ViewModelStorage::SetSelectedObjects(const ModelIdSet& ids)
{
    // Stored before the signal, so a slot that asks for the selection while handling it gets the
    // new ids. The signal goes out even when the set is unchanged.
    selection = ids;
    emit SelectionChanged();
}

ViewHarness::ViewHarness(int size_) : size(size_)
{
    ensureViewApplication();
    settings.SetValue(SettingScreenBkColor, kBackground);
    settings.SetValue(SettingFrontSurfaceColor, kFront);
    settings.SetValue(SettingBackSurfaceColor, kBack);
    store = std::make_unique<SdkSurfaceStorage>(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    store->addScan(1, 0);
    // Init receives the registry, so the storage, settings, store and rendering are all put into
    // it first.
    registry.modelStorage = &storage;
    registry.settings = &settings;
    registry.surfaceStorage = store.get();
    rendering = std::make_shared<ModelRendering>();
    registry.rendering = rendering;
    rendering->Init(&registry);

    window = std::make_unique<QWidget>();
    window->resize(size, size);
    widget = new Model3DWidget(window.get(), &registry, nullptr, 0);
    widget->setMinimumSize(size, size);
    widget->resize(size, size);
    window->show();
    QApplication::setActiveWindow(window.get());
    if (!QTest::qWaitForWindowExposed(window.get()))
        std::abort();
    settle();
}

ViewHarness::~ViewHarness()
{
    // The window goes first and deletes its child widget while everything the view uses still
    // exists. The registry holds a second reference to the rendering and is the last member
    // destroyed, so both references are dropped here; otherwise the rendering could outlive the
    // store, the storage and the settings.
    window.reset();
    registry.rendering.reset();
    rendering.reset();
}

void ViewHarness::settle()
{
    // Handling one event can post others, such as a repaint after a rebuild, so the queue gets
    // several passes.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

void ViewHarness::addSurface(quint64 id, const std::shared_ptr<triMesh>& mesh, bool holes)
{
    // Shared by all harnesses in the program, so each surface is inserted with a frame number of
    // its own.
    static int frame = 0;
    const auto pose = qelta::types::identity4d();
    store->insertSurface(1, id, frame++, mesh, pose.data(), holes);
    ModelFrameRecord record;
    SdkSurfaceInfo info;
    store->getSurfaceInfo(id, info);
    store->getSurfaceTransform(id, record.render.transform.data());
    DataCalculations().ComputeBounds(info.points, info.vertexCount, &record.render, true);
    storage.frames[id] = record;
}

void ViewHarness::select(const QSet<quint64>& ids)
{
    storage.SetSelectedObjects(ids);
    settle();
}

void ViewHarness::show(const QSet<quint64>& ids)
{
    // select() also settles, so the view has handled the new selection before the camera is reset.
    select(ids);
    camera()->ResetView();
    widget->update();
    settle();
}

void ViewHarness::move(const QPoint& p, Qt::MouseButtons buttons)
{
    // A move has no button of its own, only the held ones. Its modifiers are those the application
    // last saw: press() with Shift makes the following moves carry Shift, until release() sends
    // none.
    QMouseEvent event(QEvent::MouseMove, p, widget->mapToGlobal(p), Qt::NoButton, buttons,
                      QApplication::keyboardModifiers());
    QApplication::sendEvent(widget, &event);
    frame();  // a repaint picks the surface point under the cursor
}

void ViewHarness::press(const QPoint& p, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    // QTest events are delivered as spontaneous ones, so the application sees their modifiers.
    QTest::mousePress(widget, button, modifiers, p);
}

void ViewHarness::release(const QPoint& p, Qt::MouseButton button)
{
    QTest::mouseRelease(widget, button, Qt::NoModifier, p);
    settle();
}

void ViewHarness::doubleClick(const QPoint& p)
{
    QMouseEvent event(QEvent::MouseButtonDblClick, p, widget->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    settle();
}

std::vector<std::uint32_t> ViewHarness::flags(std::size_t index)
{
    widget->makeCurrent();
    ModelScene* s = scene();
    auto drawable = s->PointCloudMode() ? s->Clouds()->SelectionDrawableAt(index) : s->Meshes()->SelectionDrawableAt(index);
    std::vector<std::uint32_t> result;
    if (drawable) {
        const qelta::algorithms::selectionView view = drawable->mapSelection();
        // The flags are copied out before unmapping, so the result doesn't depend on the mapping.
        // With no drawable at the index, or no flags, the result is empty.
        if (view.flags)
            result.assign(view.flags, view.flags + view.count);
        drawable->unmapSelection();
    }
    widget->doneCurrent();
    return result;
}

QVector3D ViewHarness::ndc(const QVector3D& point)
{
    return camera()->GetMvpMatrix(0).map(point);
}

QImage ViewHarness::frame()
{
    return widget->grabFramebuffer();
}

QPoint ViewHarness::project(const QVector3D& point)
{
    // map() divides by w, giving -1 to 1 across the view, with y pointing up while pixel rows
    // count down. In a 200 pixel widget (0, 0) lands on pixel (100, 100) and (-1, 1) on (0, 0); x
    // = 1 gives 200, one past the last column.
    const QVector3D n = camera()->GetMvpMatrix(0).map(point);
    return QPoint(static_cast<int>((n.x() + 1.f) * 0.5f * widget->width()),
                  static_cast<int>((1.f - n.y()) * 0.5f * widget->height()));
}

IModelScenePosition* ViewHarness::camera()
{
    return rendering->GetScene()->GetPosition();
}

ModelScene* ViewHarness::scene()
{
    return rendering->Scene();
}

std::shared_ptr<triMesh> makeCube(const QVector3D& c, float h)
{
    auto mesh = std::make_shared<triMesh>();
    std::vector<point3f> points;
    std::vector<triangle> faces;
    // Each face: its normal axis and sign, then four corners counter-clockwise seen from outside.
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2) {
            // Taking the axes in cyclic order makes u cross v point along +axis. For axis 2, u is
            // x and v is y, so the corners run counter-clockwise seen from +z. With sign -1 the v
            // values flip, which turns the same corner order round to face -z.
            const int u = (axis + 1) % 3;
            const int v = (axis + 2) % 3;
            const std::uint32_t base = static_cast<std::uint32_t>(points.size());
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& k : corners) {
                float p[3];
                p[axis] = sign * h;
                p[u] = k[0] * h;
                p[v] = k[1] * h * sign;  // mirrored on the negative side keeps the winding outward
                points.emplace_back(c.x() + p[0], c.y() + p[1], c.z() + p[2]);
            }
            faces.push_back({base, base + 1, base + 2});
            faces.push_back({base, base + 2, base + 3});
        }
    mesh->addVertices(points);
    mesh->addFaces(faces);
    mesh->updateFaceIndices();
    mesh->computeNormals();
    return mesh;
}

namespace {

// Blue depends only on the row and green only on the column, so the 16 texels all differ. The
// values stay within a byte: column 3, row 3 gives blue 220, green 240, red 20.
cv::Vec3b squareColour(int column, int row)
{
    // blue, green, red
    return cv::Vec3b(static_cast<uchar>(40 + 60 * row), static_cast<uchar>(30 + 70 * column),
                     static_cast<uchar>(200 - 30 * (row + column)));
}

} // namespace

std::shared_ptr<triMesh> makeTexturedSquare(float side, float z, bool perFace)
{
    auto mesh = std::make_shared<triMesh>();
    mesh->addVertices({point3f(0, 0, z), point3f(side, 0, z), point3f(side, side, z), point3f(0, side, z)});
    mesh->addFaces({{0, 1, 2}, {0, 2, 3}});
    mesh->updateFaceIndices();
    auto image = std::make_shared<cv::Mat>(4, 4, CV_8UC3);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            image->at<cv::Vec3b>(r, c) = squareColour(c, r);
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    if (perFace) {
        auto& coords = mesh->photo().texCoords();
        auto& indices = mesh->photo().texCoordIndices();
        for (const auto& k : uv)
            coords.emplace_back(1.f - k[0], k[1]);
        indices.push_back({0, 1, 2});
        indices.push_back({0, 2, 3});
        mesh->photo().setOwnTexCoords(true);
    } else {
        auto& k = mesh->kernel();
        // The kernel has no storage for texture coordinates until they are requested, so this
        // precedes the first set. Handles 0 to 3 follow the order in which the vertices were
        // added.
        k.request_vertex_texcoords2D();
        for (int i = 0; i < 4; ++i)
            k.set_texcoord2D(qelta::types::triMeshKernel::VertexHandle(i), qelta::types::point2f(uv[i][0], uv[i][1]));
    }
    mesh->photo().setImage(image);
    return mesh;
}

QColor squareTexel(float u, float v, bool perFace)
{
    if (perFace)
        u = 1.f - u;
    // The clamp keeps u = 1 in the last column, as 1 * 4 would give 4. With per-face coordinates u
    // = 0.1 is mirrored to 0.9, and 3.6 truncates to column 3.
    const int c = std::clamp(static_cast<int>(u * 4), 0, 3);
    const int r = std::clamp(static_cast<int>(v * 4), 0, 3);
    const cv::Vec3b bgr = squareColour(c, r);
    return QColor(bgr[2], bgr[1], bgr[0]);
}

std::shared_ptr<triMesh> makeCloud(const std::vector<QVector3D>& points)
{
    auto mesh = std::make_shared<triMesh>();
    for (const QVector3D& p : points)
        mesh->cloud().points.emplace_back(p.x(), p.y(), p.z());
    return mesh;
}

int colourDistance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}
