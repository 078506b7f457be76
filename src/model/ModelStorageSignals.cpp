// The signals class has no code of its own beyond what moc generates.
#include "model/ModelStorageSignals.h"
