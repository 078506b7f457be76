/*
 * Supplies a rendering service whose initialisation does nothing and reports success.
 */
#include "services/PlaceholderModelRendering.h"

bool PlaceholderModelRendering::Init(IGlobalObjects*)
{
    return true;
}
