// The window's project split and small-frame removal over the real services, driven through the
// scan tree: a generated ten-frame project "Room" is split at its third frame and then at the
// first frame of the new project, with the object model and the surface store checked; frames of
// a folder project with 99, 100 and 150 vertices meet the 100-vertex limit, and so do the result
// meshes a filtering-by-size run from the window leaves small.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <mutex>

#include "model/IModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "rendering/IModelRendering.h"
#include "processing/runSdkAlgorithm.h"
#include "rendering/ModelScene.h"
#include "settings/ISettings.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/shapeMeshes.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"
#include "types/plyMeshFile.h"
#include "types/triMesh.h"
#include "types/scan.h"
#include "window/ToolsDockWidget.h"
#include "window/projectSplitNames.h"
#include "windowFixture.h"

// The surfaces the store lists for a scan, in frame order.
class SdkSurfaceStorageInspector {
public:
    static std::vector<std::uint64_t> surfaceKeys(const SdkSurfaceStorage& store, std::uint64_t scan)
    {
        std::lock_guard<std::mutex> lock(store.mutex_);
        auto it = store.scans_.find(scan);
        return it == store.scans_.end() ? std::vector<std::uint64_t>() : it->second->surfaceKeys;
    }
};

namespace {

class WindowCommandsTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openWindow();
    }
    SelectScansTreeView* tree() { return window->toolsDockWidget()->widgets().treeScans; }
    int frameCount(quint64 scan)
    {
        ModelScanInfo info;
        return model()->GetScanInfo(scan, info, nullptr) ? info.numFrames : -1;
    }
    std::vector<std::uint64_t> storeKeys(quint64 scan)
    {
        return SdkSurfaceStorageInspector::surfaceKeys(*services->GetSurfaceStorage(), scan);
    }
    static std::vector<std::uint64_t> keys(const QList<quint64>& ids) { return {ids.begin(), ids.end()}; }
    // Splits at the frame through the tree's command, answering the question with `answer`.
    void splitAt(quint64 frame, QMessageBox::StandardButton answer)
    {
        tree()->setCurrentIndex(tree()->scanModel()->indexOf(frame));
        ASSERT_EQ(tree()->currentIndex().internalId(), frame);
        QString question;
        testsupport::whenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            question = box->text();
            box->button(answer)->click();
        });
        emit tree()->ProjectSplit();
        EXPECT_EQ(question, QStringLiteral("Split project from current position?\n(This operation can not be reversed)"));
        QTest::qWait(20);
    }
};

TEST(ProjectSplitNames, SuffixesOfTheOldAndTheNewProject)
{
    const struct {
        const char *name, *old, *added;
    } cases[] = {
        {"Room", "Room (1)", "Room (2)"},
        {"Room (2)", "Room (2)", "Room (3)"},
        {"Room (12)", "Room (12)", "Room (13)"},
        {"A (2) B (2)", "A B (2)", "A B (3)"},  // every occurrence of the suffix goes
        {"Room(2)", "Room(2) (1)", "Room(2) (2)"}, // no blank before the parenthesis: no suffix
    };
    for (const auto& c : cases) {
        const auto [old, added] = projectSplitNames(QString::fromUtf8(c.name));
        EXPECT_EQ(old, QString::fromUtf8(c.old)) << c.name;
        EXPECT_EQ(added, QString::fromUtf8(c.added)) << c.name;
    }
}

TEST_F(WindowCommandsTest, SplittingMovesTheFramesFromTheCurrentOneOnIntoANewProject)
{
    testsupport::SyntheticProjectOptions options;
    options.frames = 10;
    options.subdivisions = 1;
    options.photoWidth = 64;
    options.photoHeight = 48;
    options.markers = 0;
    options.photoTabulation = false;
    testsupport::writeSyntheticProject(folder.file("Room.zemko"), options);
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(folder.file("Room.zemko"))));
    const quint64 project = children(0, 0).value(0);
    const quint64 scan = children(project, 1).value(0);
    const QList<quint64> frames = children(scan, 2);
    ASSERT_EQ(frames.size(), 10);
    ASSERT_EQ(frameCount(scan), 10);
    ASSERT_EQ(storeKeys(scan), keys(frames));

    // Declined: nothing changes.
    splitAt(frames[2], QMessageBox::No);
    EXPECT_EQ(projectNames(), QStringList{"Room"});
    EXPECT_EQ(children(scan, 2), frames);

    splitAt(frames[2], QMessageBox::Yes);
    EXPECT_EQ(projectNames(), (QStringList{"Room (1)", "Room (2)"}));
    EXPECT_EQ(children(scan, 2), frames.mid(0, 2));
    EXPECT_EQ(frameCount(scan), 2);
    EXPECT_EQ(storeKeys(scan), keys(frames.mid(0, 2)));
    const quint64 second = children(0, 0).value(1);
    const quint64 secondScan = children(second, 1).value(0);
    EXPECT_EQ(children(secondScan, 2), frames.mid(2));
    EXPECT_EQ(frameCount(secondScan), 8);
    EXPECT_EQ(storeKeys(secondScan), keys(frames.mid(2)));
    EXPECT_EQ(tree()->scanModel()->rowCount(), 2) << "the tree shows both projects";

    // At the first frame every frame moves; "Room (2)" keeps its name and "Room (3)" is new.
    splitAt(frames[2], QMessageBox::Yes);
    EXPECT_EQ(projectNames(), (QStringList{"Room (1)", "Room (2)", "Room (3)"}));
    EXPECT_TRUE(children(secondScan, 2).isEmpty());
    EXPECT_EQ(frameCount(secondScan), 0);
    const quint64 thirdScan = children(children(0, 0).value(2), 1).value(0);
    EXPECT_EQ(children(thirdScan, 2), frames.mid(2));
    EXPECT_EQ(frameCount(thirdScan), 8);
    EXPECT_EQ(storeKeys(thirdScan), keys(frames.mid(2)));
}

// A strip of `vertices` vertices and vertices - 2 triangles.
void writeStrip(const std::string& path, int vertices)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text));
    for (int i = 0; i < vertices; ++i)
        file.write(QStringLiteral("v %1 %2 0\n").arg(i).arg(i % 2).toUtf8());
    // every other triangle turned, so that neighbours share their edge the other way round
    for (int i = 1; i + 2 <= vertices; ++i)
        file.write(QStringLiteral("f %1 %2 %3\n").arg(i % 2 ? i : i + 1).arg(i % 2 ? i + 1 : i).arg(i + 2).toUtf8());
}

TEST_F(WindowCommandsTest, FramesBelowOneHundredVerticesAreRemoved)
{
    QDir().mkpath(QString::fromStdString(folder.file("parts")));
    writeStrip(folder.file("parts/a.obj"), 99);
    writeStrip(folder.file("parts/b.obj"), 100);
    writeStrip(folder.file("parts/c.obj"), 150);
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(folder.file("parts"))));
    const QList<quint64> frames = children(0, 2);
    ASSERT_EQ(frames.size(), 3);
    ASSERT_TRUE(testsupport::waitFor([&] {
        SdkSurfaceInfo info;
        return services->GetSurfaceStorage()->getSurfaceInfo(frames[2], info);
    }));

    // The scene reports the frames an edit touched; the window keeps those big enough.
    auto* scene = dynamic_cast<ModelScene*>(services->GetModelRendering()->GetScene());
    ASSERT_NE(scene, nullptr);
    emit scene->DeleteSmallFrames(QSet<quint64>(frames.begin(), frames.end()));
    QTest::qWait(20);
    EXPECT_EQ(children(0, 2), frames.mid(1));
    SdkSurfaceInfo info;
    EXPECT_FALSE(services->GetSurfaceStorage()->getSurfaceInfo(frames[0], info));
    ASSERT_TRUE(services->GetSurfaceStorage()->getSurfaceInfo(frames[1], info));
    EXPECT_EQ(info.vertexCount, 100);
}

// One strip per entry of `strips`, each of that many vertices, apart from each other.
std::shared_ptr<qelta::types::triMesh> stripsMesh(std::initializer_list<std::uint32_t> strips)
{
    auto mesh = std::make_shared<qelta::types::triMesh>();
    std::vector<qelta::types::point3f> points;
    std::vector<qelta::types::triangle> faces;
    float row = 0.f;
    for (std::uint32_t vertices : strips) {
        const auto first = static_cast<std::uint32_t>(points.size());
        for (std::uint32_t i = 0; i < vertices; ++i)
            points.emplace_back(static_cast<float>(i), static_cast<float>(i % 2) + row, 0.f);
        for (std::uint32_t i = 0; i + 2 < vertices; ++i)
            faces.push_back(i % 2 ? qelta::types::triangle{first + i + 1, first + i, first + i + 2}
                                  : qelta::types::triangle{first + i, first + i + 1, first + i + 2});
        row += 3.f;
    }
    mesh->addVertices(points);
    mesh->addFaces(faces);
    mesh->updateFaceIndices();
    return mesh;
}

// Filtering by size run from the window on finished meshes keeps each mesh's largest part; the
// result frames left with fewer than 100 vertices go at the end of the run, from model and store.
TEST_F(WindowCommandsTest, FilteringBySizeRemovesTheResultFramesLeftSmall)
{
    QDir().mkpath(QString::fromStdString(folder.file("parts")));
    writeStrip(folder.file("parts/a.obj"), 10);
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(folder.file("parts"))));
    const quint64 source = children(children(0, 0).value(0), 1).value(0);
    ASSERT_NE(source, 0u);
    SdkSurfaceStorage* store = services->GetSurfaceStorage();
    services->GetSettings()->SetValue(SettingFilteringBySizeType, QVariant(0));

    // 130 vertices before, 90 after; 100 after; 150 throughout
    for (auto mesh : {stripsMesh({90, 40}), stripsMesh({100, 40}), stripsMesh({150})}) {
        auto result = qelta::types::scan::create(0);
        const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        result->addFrame(mesh, identity);
        SdkScanList list{result};
        ASSERT_TRUE(store->AddResults({source}, 4, &list));
    }
    model()->AddPlannedObject({});
    const quint64 project = children(0, 0).value(0);
    ASSERT_TRUE(testsupport::waitFor([&] {
        const QList<quint64> scans = children(project, 1);
        return scans.size() == 4 && children(scans.last(), 2).size() == 1 &&
               window->currentOperationKind() == OperationIdle;
    }));
    const QList<quint64> results = children(project, 1).mid(1);
    for (quint64 scan : results) {
        ModelScanInfo info;
        ASSERT_TRUE(model()->GetScanInfo(scan, info, nullptr) && info.nonTexturedResult);
    }
    QList<quint64> frames;
    for (quint64 scan : results)
        frames << children(scan, 2);

    model()->SetSelectedObjects(ModelIdSet(results.begin(), results.end()));
    QMetaObject::invokeMethod(window.get(), "OnFiltration");
    ASSERT_TRUE(testsupport::waitFor([&] {
        return !services->GetAlgorithmProcessor()->IsBusy() && window->currentOperationKind() == OperationIdle;
    }));
    QTest::qWait(20);
    SdkSurfaceInfo info;
    EXPECT_FALSE(store->getSurfaceInfo(frames[0], info));
    EXPECT_TRUE(children(results[0], 2).isEmpty());
    for (int i : {1, 2}) {
        EXPECT_EQ(children(results[i], 2), frames.mid(i, 1));
        ASSERT_TRUE(store->getSurfaceInfo(frames[i], info));
        EXPECT_EQ(info.vertexCount, i == 1 ? 100 : 150);
    }
}

// Keys typed ahead of the window: Down onto the loaded mesh and Simplify's shortcut right after,
// with nothing handled between them, simplify the mesh the Down key selected; the tool's shortcut
// was dropped while the tools still followed the project's row.
TEST_F(WindowCommandsTest, AToolsShortcutTypedRightAfterTheSelectionRunsOnTheNewSelection)
{
    window->resize(1000, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(qelta::types::writePlyFile(file("Bumpy.ply").toStdWString(), *testsupport::makeLumpySphere(16, 0.045f, 0.f, 11)));
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), file("Bumpy.ply")));
    const quint64 project = children(0, 0).value(0);
    ASSERT_NE(project, 0u);
    const QModelIndex row = tree()->scanModel()->indexOf(project);
    tree()->expand(row);
    tree()->setFocus();
    tree()->setCurrentIndex(row);
    QTest::qWait(50);
    ASSERT_FALSE(window->widgets().aSimplify->isVisible()) << "a project's row has no mesh tools";
    const auto status = [&] {
        QStringList said;
        for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                said << label->text();
        return said.join(QLatin1String(" | "));
    };
    // A window's shortcuts answer while it is the active one; other test programs' windows on the
    // same display may have taken the focus since it was shown.
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(tree()->viewport(), Qt::Key_Down);
    QTest::keyClick(tree()->viewport(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(testsupport::waitFor([&] { return status().startsWith(QLatin1String("Simplification: Processing completed in")); }))
        << status().toStdString();
}

} // namespace
