/*
 * Turns checked (scan, stage) cells into stage runs that name their inputs, outputs and the run
 * they depend on. gatherScans or addScan must first fill the tables that tell results from frame
 * scans and say what each was made from. submitStageRuns then has collectStageRuns sweep the cells
 * in stage order, while resolveStageInput decides whether a cell can run and on which object.
 * Later stages build on the cells already placed and on the ids in the run map.
 */
#include "panels/StageRunPlanner.h"

#include "model/IModelStorage.h"
#include "processing/IAlgorithmProcessor.h"

StageRunPlanner::StageRunPlanner(IAlgorithmProcessor* processor) : processor_(processor) {}

// Adds to the tables without clearing them; a scan listed again overwrites its entry. A project
// whose info cannot be read is skipped with its scans.
void StageRunPlanner::gatherScans(IModelStorage* model)
{
    ModelIdList projects;
    model->GetObjectIds(0, projects, ObjectProject, true);
    for (quint64 project : projects) {
        ModelProjectInfo projectInfo;
        if (!model->GetProjectInfo(project, projectInfo))
            continue;
        ModelIdList scans;
        model->GetObjectIds(project, scans, ObjectScan, true);
        for (quint64 scan : scans) {
            ModelScanInfo info;
            quint64 source = 0;
            if (model->GetScanInfo(scan, info, &source))
                addScan(scan, info.isResult, source);
        }
    }
}

void StageRunPlanner::addScan(quint64 id, bool isResult, quint64 sourceId)
{
    scanIds_.insert(id);
    resultScans_.insert(id, isResult);
    sourceOf_.insert(id, sourceId);
}

quint64 StageRunPlanner::frameScanOf(quint64 resultId) const
{
    quint64 g = sourceOf(resultId);
    if (g == 0)
        return 0;
    // a chain that comes back to itself ends there rather than walking forever
    QSet<quint64> seen{resultId};
    // An unlisted id counts as no result and ends the walk. With result 9 made from result 7, and
    // 7 from scan 3, g goes from 7 to 3 and 3 is returned.
    while (!resultScans_.isEmpty() && isResult(g)) {
        if (seen.contains(g))
            return 0;
        seen.insert(g);
        g = sourceOf(g);
        if (g == 0)
            return 0;
    }
    return g;
}

int StageRunPlanner::nearestEarlierResultStage(quint64 scanId, int stage, const StageCells& placed) const
{
    for (int i = stage - 1; i >= 0; --i) {
        const StageInfo* info = processor_->GetStage(i);
        if (info && info->createsResult && placed.contains(StageCell(scanId, i)))
            return i;
    }
    return -1;
}

bool StageRunPlanner::resolveStageInput(quint64 a, int d, const StageCells& placed, StageRunMap* runs)
{
    const StageInfo* info = processor_->GetStage(d);
    if (!info)
        return false;
    const bool c = isResult(a);
    StageRun run;
    run.stage = d;
    StageCell recordedUnder(a, d);
    // Equal flags mean the stage takes both kinds or neither. They are tested first because the
    // comparison with takesResults below assumes that exactly one is set.
    if (info->takesResults == info->takesScans) {
        if (!c) { // stage 10 on a frame scan: after the nearest earlier result stage
            const int i = nearestEarlierResultStage(a, d, placed);
            if (i < 0)
                return false;
            run.inputs = {a};
            run.dependsOn = runs ? runs->value(StageCell(a, i), 0) : 0;
        } else {
            const quint64 g = frameScanOf(a);
            if (g == 0)
                return false;
            run.inputs = {g};
            run.outputs = {a};
        }
    } else if (c == info->takesResults) { // a frame stage on a frame scan, a result stage on a result
        // The side not known here is entered as id 0: frame scan 4 gives inputs {4} and outputs
        // {0}, result 4 the reverse.
        run.inputs = {c ? 0u : a};
        run.outputs = {c ? a : 0u};
    } else if (c) { // a frame stage on a result: on the frame scan it came from
        const quint64 g = frameScanOf(a);
        if (g == 0)
            return false;
        run.inputs = {g};
        recordedUnder = StageCell(g, d);
    } else { // a result stage on a frame scan: on the result of the nearest earlier result stage
        const int i = nearestEarlierResultStage(a, d, placed);
        if (i < 0)
            return false;
        run.dependsOn = runs ? runs->value(StageCell(a, i), 0) : 0;
    }
    if (runs) {
        // The id is read from the run after AddStageRun, so these two calls cannot be swapped.
        processor_->AddStageRun(run);
        runs->insert(recordedUnder, run.runId);
    }
    return true;
}

void StageRunPlanner::collectStageRuns(StageRunMap* runs)
{
    StageCells placed;
    for (;;) {
        const int before = placed.size();
        for (int d = 0; d < 12; ++d) {
            // A copy, because the loop removes cells from checkedCells. The removal also keeps a
            // placed cell from being submitted again in the next sweep.
            const StageCells cells = checkedCells;
            for (const StageCell& cell : cells) {
                if (cell.second != d || !resolveStageInput(cell.first, d, placed, runs))
                    continue;
                placed.insert(cell);
                checkedCells.remove(cell);
            }
        }
        if (placed.size() == before)
            break;
    }
    checkedCells = placed;
}

bool StageRunPlanner::submitStageRuns()
{
    processor_->ClearStageRuns();
    StageRunMap runs;
    collectStageRuns(&runs);
    return !runs.isEmpty();
}
