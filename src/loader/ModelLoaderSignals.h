// What the loader announces about the running load.
#pragma once

#include <QObject>
#include <QString>

class ModelLoaderSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void LoadStarted();
    void LoadProgress();
    void LoadFinished();
    void StatusChanged();
    void Error(QString message);
};
