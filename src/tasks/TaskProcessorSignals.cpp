// The signals class has no code of its own beyond what moc generates.
#include "tasks/TaskProcessorSignals.h"
