// What the processing front end announces to windows and dialogs; the front end and its
// stand-ins declare these signals only here, so listeners connect to them with compile-time checks.
#pragma once

#include <QObject>
#include <QString>

class AlgorithmProcessorSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void Progress(int current, int total);
    void AlgorithmFinished();
    void BeginSaving();
    void EndSaving();
    // A save failed, with the reason in words for the user; emitted on the worker that ended the
    // save, before its EndSaving().
    void SaveFailed(QString reason);
    void StatusChanged();
    // A stage of the running processing completed or failed: emitted on the worker that ran it,
    // before the AlgorithmFinished() of its task, so that a queued listener learns of a failure
    // before it learns of the end.
    void TaskCompleted(int stage);
    void TaskFailed(int stage);
};
