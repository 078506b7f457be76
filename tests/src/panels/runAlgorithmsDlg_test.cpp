/*
 * Opens the stage dialog on a real, freshly loaded synthetic project and checks which stage boxes
 * it ticks, which it withdraws and which runs it hands over. Every test works on the single scan
 * found in `SetUp`. Clicks are imitated by changing a tree cell and then calling the dialog's
 * handler. The result is read back either as checked cells or, after submitting, as the planned
 * runs of the algorithm processor.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTreeWidget>

#include "model/IModelStorage.h"
#include "panels/RunAlgorithmsDlg.h"
#include "processing/AlgorithmProcessor.h"
#include "services/GlobalObjects.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"

namespace {

// The dialog over a loaded project with one frame scan, with the stage switches at their defaults
// (stages 0-5 and 7 on).
class RunAlgorithmsDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        services = createGlobalObjects();
        ASSERT_TRUE(services);
        testsupport::SyntheticProjectOptions options;
        options.frames = 2;
        options.subdivisions = 1;
        testsupport::writeSyntheticProject(folder.file("site.zemko"), options);
        ASSERT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(folder.file("site.zemko"))));
        ModelIdList scans;
        services->GetModelStorage()->GetObjectIds(0, scans, 1, false);
        // The helpers below look at one scan only, so the setup stops unless the project yields
        // exactly one.
        ASSERT_EQ(scans.size(), 1);
        scan = scans.first();
    }
    // Returns a set, so tests compare which stages are checked and not the order in which the
    // dialog lists them.
    QSet<int> checkedStages(const RunAlgorithmsDlg& dialog) const
    {
        QSet<int> stages;
        for (const StageCell& cell : dialog.checkedCells())
            if (cell.first == scan)
                stages.insert(cell.second);
        return stages;
    }
    void click(RunAlgorithmsDlg& dialog, int stage, Qt::CheckState state)
    {
        QTreeWidgetItem* item = dialog.itemOf(scan);
        // Column 0 holds the scan, so stage n sits in column n + 1: stage 4 is column 5,
        // "Finalizing Mesh". Setting the state does not emit a click signal, hence the explicit
        // handler call after it.
        item->setCheckState(stage + 1, state);
        dialog.OnItemClicked(item, stage + 1);
    }

    // Declared before `services`, so the folder object outlives the services that loaded the
    // project from it.
    testsupport::TempDir folder;
    std::unique_ptr<IGlobalObjects> services;
    quint64 scan = 0;
};

} // namespace

TEST_F(RunAlgorithmsDlgTest, StartsFromTheSwitchedOnStagesAndDropsWhatCannotRun)
{
    RunAlgorithmsDlg dialog(services.get(), {}, nullptr);
    Ui_RunAlgorithmsDlg& ui = dialog.widgets();
    QHeaderView* header = ui.treeScansAlgorithms->header();
    // One column for the scan and twelve for stages 0 to 11.
    ASSERT_EQ(header->model()->columnCount(), 13);
    EXPECT_EQ(header->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Scans"));
    EXPECT_EQ(header->model()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Finalizing Mesh"));
    EXPECT_EQ(header->model()->headerData(12, Qt::Horizontal).toString(), QString()) << "stage 11 has no title";
    EXPECT_EQ(checkedStages(dialog), (QSet<int>{0, 1, 2, 3, 4, 5, 7}));
    // Nothing differs from the default choice yet; the button becomes available once stage 4 is
    // cleared below.
    EXPECT_FALSE(ui.pbDefault->isEnabled());
    EXPECT_TRUE(ui.pbRun->isEnabled());

    // without the finalizing stage the result stages have nothing to work on
    click(dialog, 4, Qt::Unchecked);
    // Clearing stage 4 also takes 5 and 7 away, although neither was clicked.
    EXPECT_EQ(checkedStages(dialog), (QSet<int>{0, 1, 2, 3}));
    QTreeWidgetItem* row = dialog.itemOf(scan);
    // Column 6 is stage 5. An invalid check state makes the tree draw no box at all, and a pixmap
    // takes its place.
    EXPECT_FALSE(row->data(6, Qt::CheckStateRole).isValid()) << "filtering by size is shown unavailable";
    EXPECT_FALSE(row->data(6, Qt::DecorationRole).value<QPixmap>().isNull());
    EXPECT_EQ(row->data(1, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(ui.pbDefault->isEnabled());

    dialog.OnCheckAll();
    // All twelve stages, including 5 and 7, which become available again together with stage 4.
    EXPECT_EQ(checkedStages(dialog).size(), 12);
    EXPECT_FALSE(ui.pbCheckAll->isEnabled());
    dialog.OnUncheckAll();
    EXPECT_TRUE(dialog.checkedCells().isEmpty());
    EXPECT_FALSE(ui.pbRun->isEnabled());
    EXPECT_TRUE(ui.pbCancel->isDefault());
    // With nothing checked there is no run to submit, and the call reports this by returning
    // false.
    EXPECT_FALSE(dialog.submitStageRuns());
}

TEST_F(RunAlgorithmsDlgTest, OnlyTheActiveScansStartChecked)
{
    // An id the project does not contain: a non-empty list limits the initial ticks to its scans,
    // while the empty list of the previous test ticked the scan.
    RunAlgorithmsDlg others(services.get(), {scan + 1000}, nullptr);
    EXPECT_TRUE(others.checkedCells().isEmpty());

    RunAlgorithmsDlg dialog(services.get(), {scan}, nullptr);
    // Clears the default stages first, so the plan can only come from the two clicks that follow.
    dialog.OnUncheckAll();
    click(dialog, 0, Qt::Checked);
    click(dialog, 4, Qt::Checked);
    ASSERT_TRUE(dialog.submitStageRuns());
    // The plan is read through the concrete class, and its size is asserted before it is indexed.
    auto* processor = dynamic_cast<AlgorithmProcessor*>(services->GetAlgorithmProcessor());
    ASSERT_NE(processor, nullptr);
    ASSERT_EQ(processor->plannedRuns().size(), 2u);
    EXPECT_EQ(processor->plannedRuns()[0].stage, 0);
    // Stage 4 follows stage 0 directly; the unchecked stages between them are not added to the
    // plan.
    EXPECT_EQ(processor->plannedRuns()[1].stage, 4);
    EXPECT_EQ(processor->plannedRuns()[1].inputs, std::vector<std::uint64_t>{scan});
}
