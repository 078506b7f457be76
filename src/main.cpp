// Start-up of Tessik. The services and the main window are built on top of this as they land.
#include <QApplication>
#include <QSurfaceFormat>
#include <QTimer>
#include <cstdio>
#include <cstring>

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
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(QCoreApplication::applicationVersion()));
    std::printf("The main window is not available in this build yet.\n");
    std::fflush(stdout);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
