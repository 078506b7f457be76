// What the object model announces to views and tasks; the model and its stand-ins declare
// these signals only here, so listeners connect to them with compile-time checks.
#pragma once

#include <QObject>
#include <QString>

class ModelStorageSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void ContentChanged();
    void SelectionChanged();
    void ScanIdCreated(quint64 id);
};
