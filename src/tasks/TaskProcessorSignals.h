// What the worker pool announces: the progress of its queue.
#pragma once

#include <QObject>
#include <QString>

class TaskProcessorSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void UpdateProgress(int current, int total);
};
