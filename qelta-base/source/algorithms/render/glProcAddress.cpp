// Entry-point lookup: through the toolkit's current context when there is one (the 3D view and
// the dialogs), else through GLX for a context made without the toolkit (a worker thread's hidden
// context). With the vendor-neutral dispatch of Linux, the addresses serve every later context.
#include "algorithms/render/glFunctions.h"

#include <QOpenGLContext>

#include <GL/glx.h>

namespace qelta::algorithms {

void* getGLProcAddress(const char* name)
{
    if (!name)
        return nullptr;
    if (QOpenGLContext* context = QOpenGLContext::currentContext())
        return reinterpret_cast<void*>(context->getProcAddress(name));
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

} // namespace qelta::algorithms
