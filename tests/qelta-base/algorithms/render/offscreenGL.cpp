/*
 * Makes a hidden OpenGL 4.3 core context for one test and reads selection buffers back for
 * comparison. The constructor starts Qt if no application exists yet and loads the entry points
 * only once the context is current. A failure does not throw, so callers must ask valid() before
 * any GL call.
 */
#include "offscreenGL.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "algorithms/render/Drawable.h"
#include "algorithms/render/glFunctions.h"
#include "support/testSupport.h"

// Members are destroyed in reverse order, so the context goes before its surface.
struct OffscreenGL::Parts {
    QOffscreenSurface surface;
    QOpenGLContext context;
};

OffscreenGL::OffscreenGL()
{
    if (!QGuiApplication::instance()) {
        // Static because QGuiApplication keeps referring to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "test_render";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
        testsupport::useProgramNumberFormat();
    }
    QSurfaceFormat format;
    format.setVersion(4, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    parts_ = std::make_unique<Parts>();
    parts_->surface.setFormat(format);
    parts_->surface.create();
    parts_->context.setFormat(format);
    if (parts_->context.create() && parts_->context.makeCurrent(&parts_->surface))
        qelta::algorithms::loadGLFunctions();
}

OffscreenGL::~OffscreenGL()
{
    parts_->context.doneCurrent();
}

bool OffscreenGL::valid() const
{
    return QOpenGLContext::currentContext() == &parts_->context && qelta::algorithms::glFunctionsLoaded();
}

std::vector<std::uint32_t> selectionFlags(qelta::algorithms::drawableWithSelection& drawable)
{
    const qelta::algorithms::selectionView view = drawable.mapSelection();
    // A failed map gives a null pointer and so an empty list.
    std::vector<std::uint32_t> flags(view.flags, view.flags + (view.flags ? view.count : 0));
    drawable.unmapSelection();
    return flags;
}
