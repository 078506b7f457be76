// The calibration of the scanner panel: the warning when the scanner program reports that its
// calibration is missing or speaks another protocol version, and the import of a calibration file
// into the scanner program's calibration folder (never replacing a file there).
#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "panels/FileDialogs.h"
#include "scannerpanel/ScannerWindow.h"

using scanner::SharedScanner;

int ScannerWindow::showMessage(int icon, const QString& text, int buttons, int defaultButton)
{
    // the log keeps what the user was told, for support and for scripts
    qInfo().noquote() << "Scanner panel:" << QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), QCoreApplication::applicationName(), text,
                    static_cast<QMessageBox::StandardButtons>(buttons), this);
    box.setDefaultButton(static_cast<QMessageBox::StandardButton>(defaultButton));
    return box.exec();
}

void ScannerWindow::onCheckCalibration()
{
    if (!sharedScanner || sharedScanner->status() != SharedScanner::stRequireCalibration)
        return;
    setStatusText(SharedScanner::stRequireCalibration, QString());
    const int answer = showMessage(QMessageBox::Warning,
                                   tr("Calibration is not available.\nDo you want update it now?\n\n"
                                      "(Scanner cannot working without correct calibration)"),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
        onUpdateCalibration();
}

void ScannerWindow::onCheckValidation(bool valid)
{
    if (!valid)
        showMessage(QMessageBox::Critical, tr("Wrong version of software is used.\nPlease update software."),
                    QMessageBox::Ok, QMessageBox::Ok);
}

void ScannerWindow::onUpdateCalibration()
{
    const QString defaultDirKey = QStringLiteral("default_dir");
    const QString chosen = fileDialogs::getOpenFileName(this, ui.aUpdateCalibration->text(),
                                                        settings.value(defaultDirKey).toString(),
                                                        QStringLiteral("*.info *.corr"));
    if (chosen.isEmpty())
        return;
    settings.setValue(defaultDirKey, chosen.section(QLatin1Char('/'), 0, -2));

    // The folder comes from the scanner program's settings: it is made when missing, and it
    // must be a folder before anything is copied into it.
    const QString target = QDir(calibrationDirPath).absolutePath();
    if (!QDir().mkpath(target) || !QFileInfo(target).isDir()) {
        showMessage(QMessageBox::Warning, QStringLiteral("Unable to create path: \n") + target, QMessageBox::Ok,
                    QMessageBox::Ok);
        return;
    }
    const QString destination = target + QDir::separator() + chosen.section(QLatin1Char('/'), -1);
    const QFileInfo existing(destination);
    if (existing.exists() || existing.isSymLink()) {
        showMessage(QMessageBox::Information, tr("This calibration file already exists"), QMessageBox::Ok,
                    QMessageBox::Ok);
        return;
    }
    // Only a regular file is copied: reading a pipe or a device could block for ever.
    if (!QFileInfo(chosen).isFile() || !QFile::copy(chosen, destination)) {
        showMessage(QMessageBox::Warning, QStringLiteral("Unable to copy file: \n") + target, QMessageBox::Ok,
                    QMessageBox::Ok);
        return;
    }
    if (sharedScanner && sharedScanner->isStarted()) {
        showMessage(QMessageBox::Information,
                    tr("Calibration updated") + QStringLiteral("\n(%1)").arg(QStringLiteral("Scanner will be restarted")),
                    QMessageBox::Ok, QMessageBox::Ok);
        // the scanner program reads its calibration when it starts
        sharedScanner->stop();
        QTimer::singleShot(3000, Qt::CoarseTimer, sharedScanner.get(), &SharedScanner::start);
    } else {
        showMessage(QMessageBox::Information, tr("Calibration updated"), QMessageBox::Ok, QMessageBox::Ok);
    }
}
