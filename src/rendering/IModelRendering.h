// The rendering service as the registry sees it: made as a shared object, initialised fifth with
// the registry; false from Init makes the registry's construction fail.
#pragma once

#include <QtPlugin>

class IGlobalObjects;

class IModelRendering {
public:
    virtual ~IModelRendering() = default;
    virtual bool Init(IGlobalObjects* globals) = 0;
};
Q_DECLARE_INTERFACE(IModelRendering, "IModelRendering")
