// The planning core of the algorithm-selection dialog, free of widgets: what is known about every
// listed scan (frame scan or result, and the object each result was made from), which
// (scan, stage) cells can run given the cells placed before them, and how the checked cells
// become the planned stage runs of the processing front end. A cell that cannot run is dropped
// from the checked cells, never reported. GUI thread only.
#pragma once

#include <QHash>
#include <QPair>
#include <QSet>

class IAlgorithmProcessor;
class IModelStorage;

// One cell of the dialog: (scan id, stage index 0-11).
using StageCell = QPair<quint64, int>;
using StageCells = QSet<StageCell>;
// Cell -> id of the run planned for it, during a submission.
using StageRunMap = QHash<StageCell, quint64>;

class StageRunPlanner {
public:
    explicit StageRunPlanner(IAlgorithmProcessor* processor);

    // Lists every readable scan of every readable project of the object model.
    void gatherScans(IModelStorage* model);
    // Records one scan by hand (tests, and scans the dialog learns otherwise).
    void addScan(quint64 id, bool isResult, quint64 sourceId);

    // Whether the cell can run given the placed cells; with a run map it also submits the run and
    // records its id.
    bool resolveStageInput(quint64 scanId, int stage, const StageCells& placed, StageRunMap* runs);
    // Places every checked cell that can run, drops the others, and with a run map submits one
    // run per placed cell, stage by stage.
    void collectStageRuns(StageRunMap* runs);
    // Clears the planned runs and submits the checked cells; true when at least one run was planned.
    bool submitStageRuns();

    StageCells checkedCells;
    const QSet<quint64>& scanIds() const { return scanIds_; }
    bool isResult(quint64 id) const { return resultScans_.value(id, false); }
    quint64 sourceOf(quint64 id) const { return sourceOf_.value(id, 0); }

private:
    // The first object on a result's source chain that is not a listed result; 0 when the chain
    // ends first.
    quint64 frameScanOf(quint64 resultId) const;
    int nearestEarlierResultStage(quint64 scanId, int stage, const StageCells& placed) const;

    IAlgorithmProcessor* processor_ = nullptr;
    QSet<quint64> scanIds_;
    QHash<quint64, bool> resultScans_;
    QHash<quint64, quint64> sourceOf_;
};
