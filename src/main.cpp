// Start-up of Tessik: the application's identity, the project-file association, the hand-over
// of file arguments to a running instance, the services and the main window.
#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QStyleFactory>
#include <clocale>
#include <memory>

#include "platform/DesktopPlatform.h"
#include "rendering/Model3DWidget.h"
#include "scanner/instance/RunGuard.h"
#include "scanner/link/SharedScanner.h"
#include "services/GlobalObjects.h"
#include "settings/PropertiesKeySetting.h"
#include "window/mirvan3d.h"

namespace {

const char* const instanceGuardKey = "VexlarScanProcessing";
const char* const projectExtension = ".zemko";

bool anotherInstanceRuns()
{
    scanner::RunGuard probe{QString::fromLatin1(instanceGuardKey)};
    return probe.isAnotherRunning();
}

} // namespace

int main(int argc, char* argv[])
{
    // These take effect only when set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    Model3DWidget::SetDefaultSurfaceFormat();

    QApplication app(argc, argv);
    // Qt has just taken the whole C locale from the environment. Numbers written and read through
    // printf and strtod (documents, logs, labels) keep the decimal point on a desktop whose locale
    // writes a comma; the window shows numbers in its language through QLocale, which this leaves.
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(QStringLiteral("Tessik"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vexlar"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vexlar.com"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.36"));

    desktopPlatform().registerFileAssociation(QLatin1String(projectExtension));

    const QStringList arguments = QCoreApplication::arguments();
    bool handOverFailed = false;
    if (arguments.size() > 1) {
        if (arguments.at(1) == QLatin1String("--associate")) {
            desktopPlatform().resetFileAssociationChoice(QLatin1String(projectExtension));
            return 0;
        }
        // absolute before anything changes the current folder
        const QStringList files = mirvan3d::collectCommandLineFiles();
        if (!files.isEmpty() && anotherInstanceRuns()) {
            if (scanner::SharedScanner::handOverOpenTasks(files))
                return 0;
            // nobody takes the files: this start opens them itself
            handOverFailed = true;
        }
    }
    if (!handOverFailed && anotherInstanceRuns())
        return 0;

    QApplication::setStyle(QStyleFactory::create(desktopPlatform().styleName()));
    QFontDatabase::addApplicationFont(QStringLiteral(":/font/micradi_regular.ttf"));
    configurePropertiesKeyFromSettings();

    // Every service exists before any window does.
    std::unique_ptr<IGlobalObjects> services = createGlobalObjects();
    if (!services) {
        QMessageBox::critical(nullptr, QCoreApplication::applicationName(),
                              QStringLiteral("Application can't start because some libraries are missing\n"
                                             "(Note: Try reinstalling the program to fix this problem)"),
                              QMessageBox::Ok);
        return -1;
    }
    int result = 0;
    {
        mirvan3d window(services.get());
        result = app.exec();
    }
    services.reset();
    return result;
}
