// The two folders of the scanner program that the scanner panel works with, read from that
// program's own settings files in its folder: the scans folder ("DESKTOP.xml", key
// "Core.Scans.Dir", default "../Scans", overridden by "ScansDir" in the organisation's settings)
// and the calibration folder ("Settings.xml", key "Core.Reconstruction.CalibrationFile", default
// "../device"). Missing or unreadable files give the defaults; nothing here reports an error.
// The folders are only resolved here: whoever lists, opens or copies into them checks them.
#pragma once

#include <QSettings>
#include <QString>

namespace scannersettings {

// "|Documents|" (any letter case) becomes the user's documents folder; the result is cleaned
// ("/" separators, "." and ".." resolved, no trailing "/").
QString normalizePath(const QString& path);

// The scans folder: the organisation value, else the file's value; a value starting with "."
// is taken relative to the scanner program's folder. `xmlFormat` is the registered "xml" format.
QString scansFolder(const QString& scannerAppDirPath, const QSettings& organisationSettings,
                    QSettings::Format xmlFormat);

// The calibration folder: the scanner program's folder, a separator and the cleaned value,
// joined whatever the value (it is always meant relative to that folder).
QString calibrationFolder(const QString& scannerAppDirPath, QSettings::Format xmlFormat);

} // namespace scannersettings
