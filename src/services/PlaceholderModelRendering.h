// Stand-in for the rendering service, which this build does not have yet, so that the registry
// can be created and its order kept: nothing to initialise, Init always succeeds. Replaced by the
// real service when it exists.
#pragma once

#include <QObject>

#include "rendering/IModelRendering.h"

class PlaceholderModelRendering : public QObject, public IModelRendering {
    Q_OBJECT
    Q_INTERFACES(IModelRendering)

public:
    bool Init(IGlobalObjects* globals) override;
};
