// The bounds a view scene frames for a set of frames: the box around the boxes their records
// carry in the model storage. Frames without a record (or no storage) add nothing; when none
// answers, the bounds are empty (radius and extent 0), so the camera has nothing to frame.
#pragma once

#include <QSet>
#include <QtGlobal>

#include "rendering/IModelScenePosition.h"

class IModelStorage;

// Centre of the joint box, radius half its diagonal, extent four times the radius.
SceneBounds frameBounds(IModelStorage* storage, const QSet<quint64>& ids);
