// Start-up of Tessik: identity, OpenGL format, the property-document key and the services. The
// main window is built on top of this when it lands.
#include <QApplication>
#include <QSurfaceFormat>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "services/GlobalObjects.h"
#include "settings/PropertiesKeySetting.h"

int main(int argc, char* argv[])
{
    QCoreApplication::setOrganizationName("Vexlar");
    QCoreApplication::setApplicationName("Tessik");
    QCoreApplication::setApplicationVersion("3.0.36");
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    // The 3D view needs an OpenGL 4.3 core context; the format is set before the application.
    QSurfaceFormat format;
    format.setVersion(4, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);

    QApplication app(argc, argv);
    configurePropertiesKeyFromSettings();
    // Every service exists before any window does.
    std::unique_ptr<IGlobalObjects> services = createGlobalObjects();
    if (!services) {
        std::fprintf(stderr, "Application can't start because some libraries are missing\n"
                             "(Note: Try reinstalling the program to fix this problem)\n");
        return -1;
    }
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(QCoreApplication::applicationVersion()));
    std::printf("The main window is not available in this build yet.\n");
    std::fflush(stdout);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
