/*
 * Defines the slot's empty body, which the class's vtable needs to link.
 */
#include "rendering/ModelRenderingSignals.h"

void ModelRenderingSignals::OnSetRenderMode(unsigned) {}
