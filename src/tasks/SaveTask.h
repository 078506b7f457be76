// The task a save request creates: either the export of one object to a file the user named, or
// the saving of a set of scans and results into a folder, one member task per object in a group
// of its own. Its final state tells the truth: a single export that failed ends failed, a set
// save ends completed, partly failed or failed from its members. Nothing throws out of a step.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <mutex>

#include "tasks/ITaskProcessor.h"

class IGlobalObjects;

class SaveTask : public QObject, public ITaskProcessorDataImpl {
    Q_OBJECT
    Q_INTERFACES(ITaskProcessorDataImpl)

public:
    // Single export of `objectId` to `path`.
    SaveTask(IGlobalObjects* globals, quint64 objectId, const QString& path);
    // Set save of `ids` into `folder`; `mode` is handed to the result members.
    SaveTask(IGlobalObjects* globals, const QString& folder, const QSet<quint64>& ids, int mode);

    void Finished(ITaskProcessorDataInternal* record) override;
    void Run(ITaskProcessorDataInternal* record, bool* again, int workerIndex) override;
    bool Resume(ITaskProcessorDataInternal* record) override;

    // Called by a member when its step has ended; a member that failed says why.
    void memberDone();
    void memberFailed(const QString& reason);

    // Why a file was not written, in words for the user in the language of the moment; `detail`
    // may be empty.
    static QString notWritten(const QString& path, const QString& detail = QString());
    // What a project save that filled the disk tells the user: nothing was saved, and the file
    // at `path`, when there is one, is as it was.
    static QString projectNotSavedDiskFull(const QString& path);

private:
    bool exportSingle();
    void queueMembers(ITaskProcessorDataInternal* record, bool* again);

    IGlobalObjects* globals_;
    QString folder_;
    QSet<quint64> ids_;
    int mode_ = 1;
    quint64 objectId_ = 0;
    QString path_;
    std::mutex lock_; // guards doneCount_ and failures_
    int subTaskCount_ = 0;
    int doneCount_ = 0;
    QStringList failures_; // why members or the single export failed, for the user

};
