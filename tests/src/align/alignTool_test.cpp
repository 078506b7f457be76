// The alignment dock with the real services: meshes loaded from files, point pairs picked in the
// "Base" and "Align" views, ICP onto the base, and the accepted transforms in the surface store.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "align/AlignProvider.h"
#include "align/AlignTool.h"
#include "model/IModelStorage.h"
#include "platform/crtRand.h"
#include "rendering/Model3DWidget.h"
#include "services/GlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/meshFixtures.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"
#include "types/objFile.h"
#include "types/triMesh.h"

using qelta::types::point3f;
using qelta::types::triMesh;

namespace {

using Matrix = AlignProvider::Matrix;

// Handling one event can post others, so the queue is worked through several times before a test
// looks at the widgets.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// The matrix is stored row by row: m[3], m[7] and m[11] hold the translation, and the last row is
// not used.
point3f movePoint(const Matrix& m, const point3f& p)
{
    point3f q;
    for (int r = 0; r < 3; ++r)
        q[r] = static_cast<float>(m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3]);
    return q;
}

// Only positions change, so vertex i of the copy still belongs to vertex i of the mesh.
// worstDistance depends on that order.
std::shared_ptr<triMesh> moved(const triMesh& mesh, const Matrix& m)
{
    auto copy = std::make_shared<triMesh>(mesh);
    for (auto v : copy->kernel().vertices())
        copy->kernel().set_point(v, movePoint(m, copy->kernel().point(v)));
    return copy;
}

// Turns counterclockwise about z, then shifts; with 0 degrees it is the pure shift (x, y, z).
Matrix rotationZ(double degrees, double x, double y, double z)
{
    const double a = degrees * M_PI / 180.0;
    return {std::cos(a), -std::sin(a), 0, x, std::sin(a), std::cos(a), 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

// A bumpy 100 x 100 patch: its bumps pin every direction of motion for ICP.
std::shared_ptr<triMesh> bumpyPatch()
{
    auto mesh = testsupport::makeGrid(40, 40, testsupport::GridTexture::none, 2.5f);
    for (auto v : mesh->kernel().vertices()) {
        point3f p = mesh->kernel().point(v);
        // The waves repeat about every 57 units in x and 44 in y, inside the 100-unit patch. The x
        // * y term does not repeat, so a match one wave off does not fit.
        p[2] = 6.f * std::sin(p[0] / 9.f) * std::cos(p[1] / 7.f) + 0.02f * p[0] * p[1] / 10.f;
        mesh->kernel().set_point(v, p);
    }
    return mesh;
}

// Runs each test against its own set of services. A test loads meshes, builds the tool on their
// ids, works it through its list, views and actions, and reads the outcome from the provider or
// the store. store and model are borrowed from services and must not be used after it is gone.
class AlignToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        services = createGlobalObjects();
        ASSERT_TRUE(services);
        store = services->GetSurfaceStorage();
        model = services->GetModelStorage();
    }
    void TearDown() override
    {
        // Widgets go before the services they were built with. listDock is a QPointer, so it is
        // null, and the delete does nothing, when no dock was made or it is already destroyed.
        delete listDock.data();
        tool.reset();
        services.reset();
    }

    // Loads the meshes one after another and returns their frame ids, in the same order.
    QList<quint64> load(const std::vector<std::shared_ptr<triMesh>>& meshes)
    {
        QList<quint64> ids;
        for (std::size_t i = 0; i < meshes.size(); ++i) {
            const std::string path = temp.file("mesh" + std::to_string(i) + ".obj");
            EXPECT_TRUE(qelta::types::writeObjFile(testsupport::wide(path), *meshes[i]));
            EXPECT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(path)));
            ModelIdList frames;
            // The frame record may show up after the load has returned, so the model is asked
            // again until its list has grown.
            testsupport::waitFor(
                [&] {
                    model->GetObjectIds(0, frames, ObjectFrame, false);
                    return frames.size() > ids.size();
                },
                2000);
            // Ids not seen before belong to the mesh just loaded. Loading one file at a time is
            // what ties ids[i] to meshes[i].
            for (quint64 id : frames)
                if (!ids.contains(id))
                    ids << id;
        }
        return ids;
    }

    void makeTool(const QList<quint64>& ids)
    {
        auto* combined = new Model3DWidget(nullptr, services.get(), nullptr, 3);
        tool = std::make_unique<AlignTool>(nullptr, combined, services.get(), &addToBase, &accept);
        // Both views get the same size, so one pixel position means the same place in each once
        // both are fitted to their mesh.
        tool->baseView()->setFixedSize(200, 200);
        tool->alignView()->setFixedSize(200, 200);
        tool->resize(800, 420);
        tool->show();
        QApplication::setActiveWindow(tool.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tool.get()));
        listDock = tool->createListDock(ids);
        settle();
    }

    // The surface's points where the store now puts them.
    float worstDistance(quint64 movedId, const triMesh& movedMesh, quint64 baseId, const triMesh& baseMesh)
    {
        Matrix movedPose, basePose;
        EXPECT_TRUE(store->getSurfaceTransform(movedId, movedPose.data()));
        EXPECT_TRUE(store->getSurfaceTransform(baseId, basePose.data()));
        float worst = 0.f;
        auto b = baseMesh.kernel().vertices().begin();
        // Vertices are paired by iteration order, so both meshes need the same number of them in
        // the same order. The largest gap is returned: a single misplaced vertex is enough to fail
        // a check.
        for (auto v : movedMesh.kernel().vertices()) {
            const point3f p = movePoint(movedPose, movedMesh.kernel().point(v));
            const point3f q = movePoint(basePose, baseMesh.kernel().point(*b++));
            worst = std::max(worst, (p - q).norm());
        }
        return worst;
    }

    testsupport::TempDir temp;
    std::unique_ptr<IGlobalObjects> services;
    SdkSurfaceStorage* store = nullptr;
    IModelStorage* model = nullptr;
    QAction addToBase{QStringLiteral("Add")};
    QAction accept{QStringLiteral("Accept")};
    std::unique_ptr<AlignTool> tool;
    QPointer<QDockWidget> listDock;
};

TEST_F(AlignToolTest, ThreePickedPairsAlignAMovedCopyAndAcceptWritesItIntoTheStore)
{
    auto original = testsupport::makeGrid(12, 12, testsupport::GridTexture::none, 0.25f, 0.6f);
    auto copy = moved(*original, rotationZ(0, 3, -2, 1));
    const QList<quint64> ids = load({original, copy});
    ASSERT_EQ(ids.size(), 2);
    // the smallest id is the first base; which file got it is the model's business
    const quint64 base = std::min(ids[0], ids[1]), other = std::max(ids[0], ids[1]);
    const triMesh& baseMesh = base == ids[0] ? *original : *copy;
    const triMesh& otherMesh = base == ids[0] ? *copy : *original;

    // The base comes second here, so picking the smallest id cannot be mistaken for picking the
    // first.
    makeTool({other, base});
    QListWidget* list = tool->listWidget();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(tool->baseId(), base);
    EXPECT_TRUE(list->item(0)->text().endsWith(QStringLiteral(" (Base)")));
    // On this scale 75 is QFont's bold and 50 its normal weight: only the base stands out.
    EXPECT_EQ(list->item(0)->font().weight(), 75);
    EXPECT_EQ(list->item(1)->font().weight(), 50);
    ModelFrameRecord frame;
    ASSERT_TRUE(model->GetFrameInfo(other, frame));
    EXPECT_TRUE(list->item(1)->text().startsWith(frame.info.name + QStringLiteral(" [")));
    EXPECT_TRUE(list->item(1)->isSelected()) << "row 1 starts selected";
    EXPECT_TRUE(listDock->windowTitle().endsWith(QStringLiteral(" (2)")));
    EXPECT_TRUE(tool->withFrames()) << "meshes read from files are results: their frames move along";
    EXPECT_EQ(tool->provider()->models[0], std::vector<std::uint64_t>{base});
    EXPECT_EQ(tool->provider()->models[1], std::vector<std::uint64_t>{other});
    EXPECT_TRUE(addToBase.isEnabled());
    const QImage iconBefore = list->item(1)->icon().pixmap(16).toImage();

    // the same pixels of both fitted views name the same grid points
    for (const QPoint& p : {QPoint(70, 80), QPoint(135, 95), QPoint(95, 140)}) {
        // Point n of one view pairs with point n of the other, so both views are picked in the
        // same order.
        testsupport::pickInView(tool->baseView(), p);
        testsupport::pickInView(tool->alignView(), p);
    }
    settle();
    ASSERT_EQ(tool->provider()->points[0].size(), 3u);
    ASSERT_EQ(tool->provider()->points[1].size(), 3u);
    // No button has been pressed: the picks alone move the mesh in the tool.
    ASSERT_EQ(tool->provider()->transformedModels(), std::vector<std::uint64_t>{other});
    EXPECT_NE(list->item(1)->icon().pixmap(16).toImage(), iconBefore) << "a moved mesh shows the letter A";

    // The tool has already moved the mesh, but the store keeps the old pose until accept. The copy
    // was shifted by (3, -2, 1), a length of sqrt(14) = 3.74, hence the limit of 3 below.
    const float before = worstDistance(other, otherMesh, base, baseMesh);
    accept.trigger();
    EXPECT_GT(before, 3.f);
    EXPECT_LT(worstDistance(other, otherMesh, base, baseMesh), 0.01f);

    // selecting the base with the other mesh disables add-to-base
    list->selectAll();
    EXPECT_FALSE(addToBase.isEnabled());
}

TEST_F(AlignToolTest, AddToBaseRunsIcpFromFiveDegreesAndTheBaseCanChangeAgain)
{
    auto base = bumpyPatch();
    auto copy = moved(*base, rotationZ(5, 1.0, -0.5, 0.3));
    // too small for ICP to find enough pairs
    auto tiny = testsupport::makeGrid(2, 2, testsupport::GridTexture::none);
    const QList<quint64> loaded = load({base, copy, tiny});
    ASSERT_EQ(loaded.size(), 3);
    const quint64 baseId = loaded[0], copyId = loaded[1], tinyId = loaded[2];
    // Rows shift as meshes join or leave the base, so a row is looked up from its id at each use.
    auto rowOf = [this](quint64 id) { return tool->listedIds().indexOf(id); };

    // The colours come from the dock's own sequence: the process's generator goes on as it was.
    platform::crtSrand(77);
    // Remembers the first number after seeding with 77. If building the tool drew from this
    // generator, the check below would get a later number.
    const int next = platform::crtRand();
    platform::crtSrand(77);
    makeTool(loaded);
    EXPECT_EQ(platform::crtRand(), next);
    QListWidget* list = tool->listWidget();
    ASSERT_EQ(list->count(), 3);
    QList<quint64> sorted = loaded;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(tool->listedIds(), sorted);

    list->setCurrentRow(rowOf(baseId));
    tool->setBaseModel();
    ASSERT_EQ(tool->baseId(), baseId);

    // ICP fails: the user is told and nothing moves
    list->setCurrentRow(rowOf(tinyId));
    {
        QString text;
        // The message box blocks inside trigger(), so the answer must be armed beforehand.
        testsupport::NextModal<QMessageBox> answer([&text](QMessageBox* box) {
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        addToBase.trigger();
        EXPECT_TRUE(answer.seen);
        EXPECT_EQ(text, QStringLiteral("Could not align meshes"));
    }
    EXPECT_TRUE(tool->provider()->transformedModels().empty());
    EXPECT_EQ(list->count(), 3);

    list->setCurrentRow(rowOf(copyId));
    addToBase.trigger();
    // The copy is now in the base's group and loses its own row.
    EXPECT_EQ(tool->provider()->groupMembers(baseId), std::vector<std::uint64_t>{copyId});
    ASSERT_EQ(list->count(), 2) << "the aligned mesh joins the base";
    EXPECT_FALSE(tool->listedIds().contains(copyId));
    EXPECT_EQ(list->currentRow(), rowOf(baseId));
    EXPECT_EQ(tool->provider()->groupColor(copyId), tool->provider()->groupColor(baseId));
    accept.trigger();
    // The five degree turn and the shift must both be undone, down to 0.01 at the worst vertex.
    EXPECT_LT(worstDistance(copyId, *copy, baseId, *base), 0.01f);

    // a new base gives the former group back to the list and forgets every group
    list->setCurrentRow(rowOf(tinyId));
    tool->setBaseModel();
    EXPECT_EQ(tool->baseId(), tinyId);
    EXPECT_EQ(tool->listedIds(), sorted);
    EXPECT_TRUE(tool->provider()->groups.empty());
    ASSERT_EQ(list->currentRow(), rowOf(tinyId));
    EXPECT_TRUE(list->currentItem()->text().endsWith(QStringLiteral(" (Base)")));
}

TEST_F(AlignToolTest, OneMeshBuildsNoListAndTheListSlotsDoNothing)
{
    const QList<quint64> ids = load({testsupport::makeGrid(4, 4, testsupport::GridTexture::none)});
    makeTool(ids);
    EXPECT_EQ(tool->listWidget(), nullptr);
    EXPECT_EQ(listDock->windowTitle(), QStringLiteral("Meshes for Aligment"));
    // There is no list widget behind these slots; each must return without touching it or moving a
    // mesh.
    tool->onSelectionChanged();
    tool->setBaseModel();
    tool->onActionAddtoBase();
    tool->refreshListWidget();
    EXPECT_TRUE(tool->provider()->transformedModels().empty());
}

} // namespace
