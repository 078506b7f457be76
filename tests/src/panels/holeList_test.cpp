/*
 * Runs the hole list model against a fake scene and a fake view controller, so no OpenGL context
 * or real mesh takes part. The fakes supply the number of holes and their border lengths, and they
 * keep the last selection the list sent. Signals from the fakes drive the list in one direction,
 * toggling a row or rebuilding the rows; in the other, the list reports the checked rows through
 * `SetHoleSelection`. Mouse events are handed straight to the list's event filter, so both its
 * return value and its `released` flag can be checked.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTreeView>

#include "panels/SelectHolesModel.h"
#include "rendering/IModelRendering.h"
#include "rendering/IModelScene.h"
#include "support/registryStub.h"
#include "support/widgetTests.h"

namespace {

// A scene and view controller that show a surface with `holes` hole loops and record the holes
// the list marks.
class FakeScene : public ModelSceneSignals, public IModelScene {
    Q_OBJECT
public:
    ModelSceneSignals* GetObject() override { return this; }
    IModelScenePosition* GetPosition() override { return nullptr; }
    void UpdateMatrices(int) override {}
    void CreateScene(const QSet<quint64>&) override {}
    void Render() override {}
    bool ApplyEdit(int) override { return false; }
    int FillHoles(const std::vector<int>&) override { return -1; }
    std::vector<double> HoleLengths() override { return lengths; }
    void EmitSceneCreated() override { emit SceneCreated(); }
    std::vector<double> lengths;
};

// Tests write `holes` and `scene.lengths` before the list reads them, and emit this object's
// signals to act as the 3D view. `Q_INTERFACES` lets `qobject_cast` find the `IModelRendering`
// side of the object.
class FakeRendering : public ModelRenderingSignals, public IModelRendering {
    Q_OBJECT
    Q_INTERFACES(IModelRendering)
public:
    bool Init(IGlobalObjects*) override { return true; }
    ModelRenderingSignals* GetObject() override { return this; }
    void SetContext(QOpenGLContext*) override {}
    IModelScene* GetScene() override { return &scene; }
    unsigned GetRenderMode() override { return 0; }
    bool SetTool(int) override { return false; }
    void SetToolParameter(int, int) override {}
    int GetToolParameter(int) override { return 0; }
    int GetTool() override { return 13; }
    void DeselectTools() override {}
    bool KeyPress() override { return false; }
    bool MousePress(const QPoint&, bool) override { return false; }
    bool MouseDoubleClick(const QPoint&, bool) override { return false; }
    bool IsToolBusy() override { return false; }
    bool HasTool() override { return false; }
    bool ControlRelease() override { return false; }
    bool MouseRelease(const QPoint&) override { return false; }
    bool MouseMove(const QPoint&, const QPoint&, bool) override { return false; }
    bool UpdateHover(bool) override { return false; }
    bool Wheel(int, bool&) override { return false; }
    unsigned GetHoleCount() override { return holes; }
    // Each call replaces the earlier one, so `marked` holds the complete latest selection and not
    // a change to it.
    bool SetHoleSelection(const std::vector<int>& chosen) override
    {
        marked = chosen;
        return true;
    }
    void ClearSelection() override {}

    FakeScene scene;
    unsigned holes = 0;
    std::vector<int> marked;
};

class Registry : public RegistryStub {
public:
    std::shared_ptr<IModelRendering> GetModelRendering() override { return rendering; }
    // Held by its concrete type so that tests can reach `holes`, `marked` and `scene`, which the
    // interface returned above does not offer.
    std::shared_ptr<FakeRendering> rendering = std::make_shared<FakeRendering>();
};

class HoleListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counts must be in place before the list is built: the first test expects three rows
        // without any scene signal having been sent.
        registry.rendering->holes = 3;
        registry.rendering->scene.lengths = {152.36, 40.04, 3.0};
        view.setSelectionMode(QAbstractItemView::ExtendedSelection); // as in the tools dock
        list = new SelectHolesModel(&registry, &view);
        list->setView(&view);
        view.show();
    }
    // Declared before the view, and therefore destroyed after it, since members go in reverse
    // order.
    Registry registry;
    QTreeView view;
    SelectHolesModel* list = nullptr;
};

} // namespace

TEST_F(HoleListTest, RowsFollowTheSceneAndTheSelectionGoesToTheView)
{
    ASSERT_EQ(list->rowCount(), 3);
    // each hole with its size, the length of its border
    EXPECT_EQ(list->data(list->index(0, 0)).toString(), QStringLiteral("Hole\t1\t152.4 mm"));
    // Rows count from 0 but the text counts from 1, and the length keeps one decimal: 152.36 reads
    // 152.4, and 3.0 keeps its zero.
    EXPECT_EQ(list->data(list->index(2, 0)).toString(), QStringLiteral("Hole\t3\t3.0 mm"));
    EXPECT_FALSE(list->index(3, 0).isValid());
    EXPECT_FALSE(list->index(0, 0, list->index(0, 0)).isValid()) << "rows have no children";

    // holes clicked in the view toggle their rows; the others stay
    emit registry.rendering->toggleHole(2);
    // Toggled as 2 and then 0, yet the selection is expected as {0, 2}: it comes in row order, not
    // in click order.
    emit registry.rendering->toggleHole(0);
    // Lets the event loop run, so the checks hold whether the list reacts at once or through a
    // queued call.
    QTest::qWait(20);
    EXPECT_EQ(registry.rendering->marked, (std::vector<int>{0, 2}));
    EXPECT_EQ(list->data(list->index(2, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(list->data(list->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Row 2 is already checked, so this second toggle clears it and leaves only hole 0. The
    // out-of-range 9 must change nothing.
    list->setHole(2);
    list->setHole(9); // not a hole of this surface
    std::vector<int> chosen;
    list->getSelectedHoles(&chosen);
    EXPECT_EQ(chosen, std::vector<int>{0});

    // a rebuilt scene rebuilds the list; a scene that does not know the sizes names the holes alone
    registry.rendering->holes = 2;
    // Count and lengths change before the signal, because the list takes the new values when the
    // scene is announced.
    registry.rendering->scene.lengths.clear();
    registry.rendering->scene.EmitSceneCreated();
    QTest::qWait(20);
    EXPECT_EQ(list->rowCount(), 2);
    // Without a length the second tab is dropped too, not only the number.
    EXPECT_EQ(list->data(list->index(1, 0)).toString(), QStringLiteral("Hole\t2"));
    list->OnCheckAll();
    EXPECT_EQ(registry.rendering->marked, (std::vector<int>{0, 1}));
    list->OnUncheckAll();
    EXPECT_TRUE(registry.rendering->marked.empty());
}

TEST_F(HoleListTest, PointerEventsOverTheCheckBoxesAndTheMenu)
{
    // `visualRect` gives viewport coordinates, the same ones the mouse events below use, and needs
    // the row to be laid out in the view.
    const QRect row = view.visualRect(list->index(1, 0));
    // Two pixels past the indentation, at mid-height of the second row, which has to land on its
    // check box.
    const QPoint box(view.indentation() + 2, row.center().y());
    // Calls the filter directly instead of posting to the viewport. A true result means the event
    // is consumed; false means the view would still get it.
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, bool& released) {
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), button, button, Qt::NoModifier);
        return list->viewEventFilter(view.viewport(), &event, &view, released);
    };
    bool released = false;
    EXPECT_TRUE(send(QEvent::MouseMove, box, Qt::NoButton, released)) << "moves over the boxes are consumed";
    EXPECT_FALSE(send(QEvent::MouseButtonPress, box, Qt::LeftButton, released));
    EXPECT_FALSE(send(QEvent::MouseButtonRelease, box, Qt::LeftButton, released));
    // The release is reported through the flag while the event itself still passes on to the view.
    EXPECT_TRUE(released);
    // Cleared by hand, otherwise the true left by the release would spoil the check after the next
    // move.
    released = false;
    // Near the right end of the same row, away from the box, a move is left to the view.
    EXPECT_FALSE(send(QEvent::MouseMove, QPoint(row.right() - 2, row.center().y()), Qt::NoButton, released));
    EXPECT_FALSE(released);
    // a right press anywhere, also below the rows, opens the menu
    EXPECT_TRUE(send(QEvent::MouseButtonPress, QPoint(5, view.viewport()->height() - 3), Qt::RightButton, released));
    // Already visible when the filter returns, so opening the menu must not block until a choice
    // is made.
    EXPECT_TRUE(list->contextMenu()->isVisible());
    list->contextMenu()->hide();
}

#include "holeList_test.moc"
