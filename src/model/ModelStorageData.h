// The tables of the object model, keyed by object id. Invariants kept by `ModelStorage`: an id is
// indexed exactly when its kind's table has its record; parents are indexed before their
// children; the selected, expanded and ticked sets hold only ids that existed when they were set.
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <cstdint>

#include "model/ModelRecords.h"

class IGlobalObjects;

struct ModelObjectEntry {
    std::int32_t kind = 0;
    std::int64_t position = 0; // orders siblings; renumbered 0, 1, 2, ... after bulk changes
    bool flag = false;
};

struct ModelScanEntry {
    ModelScanInfo info;
    quint64 sourceId = 0; // the scan a result was made from
};

// A QObject only so that it can be parented; it has no signals or slots.
class ModelStorageData : public QObject {
public:
    QHash<quint64, quint64> parents;              // scans and frames only
    QHash<quint64, QSet<quint64>> children;       // made with the first child, kept until the parent goes
    QHash<quint64, ModelObjectEntry> index;
    QSet<quint64> selected;
    QSet<quint64> expanded;
    QSet<quint64> ticked;
    QHash<quint64, ModelProjectInfo> projects;
    QHash<quint64, ModelScanEntry> scans;
    QHash<quint64, ModelFrameRecord> frames;
    IGlobalObjects* globals = nullptr;
};
