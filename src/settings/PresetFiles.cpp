/*
 * Lists presets and resolves their file paths from the two folders that GetPath names, letting the
 * user's copy take precedence over a shipped one.
 */
#include "settings/PresetFiles.h"

#include <QDir>
#include <QFileInfo>

#include "settings/ISettings.h"

namespace {

QStringList presetsIn(const QString& folder)
{
    QStringList names;
    if (folder.isEmpty())
        return names;
    // Factory presets are named ".<number>.<name>.xml": hidden files here.
    const QDir::Filters filter = QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // completeBaseName cuts only the last suffix: ".3.Head.xml" is listed as ".3.Head".
    for (const QFileInfo& f : QDir(folder).entryInfoList({"*.xml"}, filter, QDir::Name))
        names << f.completeBaseName();
    return names;
}

} // namespace

QStringList presetNames(ISettings& settings)
{
    QStringList names = presetsIn(settings.GetPath(PathPresetFolder));
    // The user's names are already in the list, so a shipped preset of the same name is skipped.
    for (const QString& shipped : presetsIn(settings.GetPath(PathShippedPresetFolder)))
        if (!names.contains(shipped))
            names << shipped;
    return names;
}

QString presetFileForWriting(ISettings& settings, const QString& name)
{
    QString path = settings.GetPath(PathPresetTemplate);
    return path.replace(QLatin1String("%3"), name);
}

QString presetFileForReading(ISettings& settings, const QString& name)
{
    const QString user = presetFileForWriting(settings, name);
    const QString folder = settings.GetPath(PathShippedPresetFolder);
    // With no shipped folder the user's path is returned even if nothing exists there.
    if (QFileInfo::exists(user) || folder.isEmpty())
        return user;
    const QString shipped = QString("%1/%2.xml").arg(folder, name);
    return QFileInfo::exists(shipped) ? shipped : user;
}
