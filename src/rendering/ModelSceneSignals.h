// What a 3D scene announces to its views and the main window, and the two requests it takes from
// them. The scenes and their stand-ins declare these signals only here, so listeners connect to
// them with compile-time checks. A scene that has no use for a request keeps the empty default.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class ModelSceneSignals : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void SceneCreated();
    void MarkedCount(uint count);
    void TestLowMemory(bool low, QString text);
    void DeleteSmallFrames(QSet<quint64> ids);
    void HolesExists(bool exists);

public slots:
    // The fill-holes tool was switched on or off.
    virtual void OnfillHolesTool(bool on);
    // The view's context is going: the scene releases its GL objects.
    virtual void OnDeleteScene();
};
