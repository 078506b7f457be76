/*
 * Supplies do-nothing bodies for the two virtual slots, making overrides optional.
 */
#include "rendering/ModelSceneSignals.h"

void ModelSceneSignals::OnfillHolesTool(bool) {}

void ModelSceneSignals::OnDeleteScene() {}
