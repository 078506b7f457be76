// What the settings service announces: a value changed.
#pragma once

#include <QObject>
#include <QString>

class SettingsSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void SettingsChanged();
};
