// Pushes the camera matrices, the view's colours and line widths into whichever program of the
// view's program table (ModelShaderProgram) is bound. The main scene keeps one and hands it the
// camera matrices; since the table is never built there, it then only stores them. The settings
// connection only marks the values dirty; they are filled again at the next matrix update.
#pragma once

#include <QMatrix4x4>
#include <QObject>

class IGlobalObjects;
class IModelShaderProgram;
class QOpenGLShaderProgram;

class ModelShaderParms : public QObject {
    Q_OBJECT

public:
    ModelShaderParms();

    void Init(IGlobalObjects* globals, IModelShaderProgram* programs);
    void SetProgram(QOpenGLShaderProgram* program, int index);
    void Refresh();
    void Fill();
    void PushMatrices();
    void SetMatrices(const QMatrix4x4& mvp, const QMatrix4x4& normal);
    // 0 plain, 1 red solid, 2 pale red solid, 3 none of the solid, polyline or width values.
    void SetColorMode(int mode);

    const QMatrix4x4& Mvp() const { return mvp_; }
    const QMatrix4x4& Normal() const { return normal_; }
    bool IsDirty() const { return dirty_; }
    int ColorMode() const { return colorMode_; }

public slots:
    void OnSettingsChanged();

private:
    QOpenGLShaderProgram* program_ = nullptr;
    int index_ = 13;
    bool dirty_ = false;
    int colorMode_ = 3;
    QMatrix4x4 mvp_;
    QMatrix4x4 normal_;
    IGlobalObjects* globals_ = nullptr;
    IModelShaderProgram* programs_ = nullptr;
};
