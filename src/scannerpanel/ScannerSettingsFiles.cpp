/*
 * Each folder lookup opens its settings file for that one call and falls back to a default value.
 * The two differ in their last step: the scans folder is joined to the program's folder only when
 * it starts with a dot, and is then cleaned, while the calibration folder is cleaned first and
 * then joined.
 */
#include "scannerpanel/ScannerSettingsFiles.h"

#include "scannerpanel/XmlSettingsFormat.h"

#include <QDir>
#include <QStandardPaths>

namespace scannersettings {

QString normalizePath(const QString& path)
{
    QString resolved = path;
    resolved.replace(QLatin1String("|Documents|"), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                     Qt::CaseInsensitive);
    return QDir::cleanPath(resolved);
}

QString scansFolder(const QString& scannerAppDirPath, const QSettings& organisationSettings, QSettings::Format xmlFormat)
{
    const QSettings desktop(scannerAppDirPath + QLatin1String("/DESKTOP.xml"), xmlFormat);
    QString value = organisationSettings
                        .value(QStringLiteral("ScansDir"),
                               xmlSettingsValue(desktop, QStringLiteral("Core.Scans.Dir"), QStringLiteral("../Scans")))
                        .toString();
    // With the program in C:/App/bin, "../Scans" becomes C:/App/bin/../Scans, which is cleaned to
    // C:/App/Scans. A value starting with "|Documents|" has no leading dot and is left for
    // normalizePath to expand.
    if (value.startsWith(QLatin1Char('.')))
        value = scannerAppDirPath + QLatin1Char('/') + value;
    return normalizePath(value);
}

QString calibrationFolder(const QString& scannerAppDirPath, QSettings::Format xmlFormat)
{
    const QSettings settings(scannerAppDirPath + QLatin1String("/Settings.xml"), xmlFormat);
    const QString value = QDir::cleanPath(
        xmlSettingsValue(settings, QStringLiteral("Core.Reconstruction.CalibrationFile"), QStringLiteral("../device"))
            .toString());
    // The cleaning came before the join, so a leading ".." of the value is still in the returned
    // path.
    return scannerAppDirPath + QDir::separator() + value;
}

} // namespace scannersettings
