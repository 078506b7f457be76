// Saves one scan with its frames as a project archive: the description "scan_info.xml", the
// photo-tabulation data, one mesh and one photo per frame and the project's result. Once the
// archive is written, the store learns which surfaces it holds, as they were when gathered. Everything is
// gathered before the archive is opened, and an archive whose writing fails is abandoned, so a
// failed save leaves the file it would have replaced as it was. Names taken from the description
// are made safe before they become file or entry names. Nothing throws out of `save`.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include "tasks/ITaskProcessor.h"

class IGlobalObjects;
class SaveTask;

class SaveFrameMeshTask : public QObject, public ITaskProcessorDataImpl {
    Q_OBJECT
    Q_INTERFACES(ITaskProcessorDataImpl)

public:
    SaveFrameMeshTask(IGlobalObjects* globals, SaveTask* parent, const QString& folder, quint64 scanId, int index);

    void Finished(ITaskProcessorDataInternal* record) override;
    void Run(ITaskProcessorDataInternal* record, bool* again, int workerIndex) override;

    // Writes the archive to `target`, or, when it is empty, to the folder under the name made of
    // the index, the project's and the scan's names. True on success.
    bool save(const QString& target, TaskCancelFlag* cancel = nullptr);

    // "[index] <project name without .zemko>_<scan name>.zemko", names made safe.
    static QString archiveName(int index, const QString& projectName, const QString& scanName);

    // One surface packed into one buffer: vertex and face counts (uint32), the vertices as three
    // floats each, the faces as three uint32 indices each. Empty for an absent surface.
    static QByteArray packSurface(IGlobalObjects* globals, quint64 surfaceId);

    // Why the last `save` failed, in words for the user; empty after a success or a cancel.
    const QString& error() const { return error_; }

private:
    bool gather(QString& target);
    bool fail(const QString& reason);
    bool writeArchive(const QString& target, TaskCancelFlag* cancel);
    void progress(int current);

    IGlobalObjects* globals_;
    SaveTask* parent_;
    QString folder_;
    quint64 scanId_;
    int index_;
    QList<QPair<QByteArray, QString>> entries_; // data, entry name; in writing order
    QList<QPair<quint64, qint64>> surfaces_;    // the surfaces in the archive, with their edit counts
    QString error_;
};

// A name from a description made usable as one file or entry name: separators and control
// characters become '_', and a name of only dots becomes '_'.
QString safeFileName(const QString& name);
