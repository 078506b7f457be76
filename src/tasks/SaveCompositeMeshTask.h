// Exports every surface of one result object as an OBJ file into a folder, named from the member
// index, the project's and the object's names and the surface's position. A surface that fails
// to export makes the member fail; the others are still exported. Nothing throws out of a step.
#pragma once

#include <QObject>
#include <QString>

#include "tasks/ITaskProcessor.h"

class IGlobalObjects;
class SaveTask;

class SaveCompositeMeshTask : public QObject, public ITaskProcessorDataImpl {
    Q_OBJECT
    Q_INTERFACES(ITaskProcessorDataImpl)

public:
    SaveCompositeMeshTask(IGlobalObjects* globals, SaveTask* parent, const QString& folder, quint64 resultId,
                          int index, int mode);

    void Finished(ITaskProcessorDataInternal* record) override;
    void Run(ITaskProcessorDataInternal* record, bool* again, int workerIndex) override;

    // True when every surface was exported; false when a record cannot be read or an export fails.
    bool exportAll();

    static QString surfaceFileName(int index, const QString& projectName, const QString& objectName, int position);

private:
    IGlobalObjects* globals_;
    SaveTask* parent_;
    QString folder_;
    quint64 resultId_;
    int index_;
    int mode_;
};
