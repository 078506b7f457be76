// An OpenGL scene of a 3D view: the main scene (ModelScene) or an align view's scene. Every
// operation runs on the GUI thread and makes the scene's own context current before touching GL.
#pragma once

#include <QSet>
#include <QtGlobal>
#include <vector>

#include "rendering/ModelSceneSignals.h"

class IModelScenePosition;

class IModelScene {
public:
    virtual ~IModelScene() = default;
    // The scene's signals and the requests it takes from its views.
    virtual ModelSceneSignals* GetObject() = 0;
    virtual IModelScenePosition* GetPosition() = 0;
    virtual void UpdateMatrices(int view) = 0;
    // Asks for a rebuild; the main scene then shows the current selection whatever ids are
    // passed, an align scene the ids it was given.
    virtual void CreateScene(const QSet<quint64>& ids) = 0;
    virtual void Render() = 0;
    // 2 cut the marked elements, 4 accept the smoothing, 11 mark the elements on the source frames.
    virtual bool ApplyEdit(int type) = 0;
    // Fills the listed holes (indices into the shown surface's hole list) and rebuilds. Returns
    // how many holes the surface has left, -1 when nothing was filled.
    virtual int FillHoles(const std::vector<int>& holes) = 0;
    // The perimeter of each hole of the shown surface's hole list, in its order (model units);
    // empty when the scene does not know them.
    virtual std::vector<double> HoleLengths() { return {}; }
    virtual void EmitSceneCreated() = 0;
};
