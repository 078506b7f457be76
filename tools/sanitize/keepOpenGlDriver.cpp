// Linked into the program and every test program of the AddressSanitizer build (make asan) only.
//
// Mesa's GLX and EGL libraries unload their OpenGL driver (swrast_dri.so, the software renderer
// every headless run uses) when the display goes, before LeakSanitizer looks at the heap at the
// end of the process. The blocks the driver keeps for its whole life are then reachable only from
// memory that is no longer mapped: they are reported as leaks whose frames lie in an
// `<unknown module>`, which no suppression by library name can match. Loaded here first with
// RTLD_NODELETE, the driver is the same object Mesa loads later (every driver name of Mesa is a
// link to that one file) and stays mapped until the end: its globals still reach its blocks, and a
// block it really loses is reported under its name (tests/lsan.supp).
#include <dlfcn.h>

namespace {

__attribute__((constructor)) void keepOpenGlDriverLoaded()
{
    // Not there (another driver layout): nothing to keep, and Mesa's own loading is unchanged.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
}

} // namespace
