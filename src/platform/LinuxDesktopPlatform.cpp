#include "platform/LinuxDesktopPlatform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "platform/CrashHandler.h"
#include "platform/FreedesktopFileManager.h"

namespace {

// Writes the file only when its content differs, so a start that changes nothing touches
// nothing; true when the file was written.
bool writeIfChanged(const QString& path, const QByteArray& content)
{
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == content)
        return false;
    current.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

QString userDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// A value of a desktop entry's string key: backslashes and line breaks escaped.
QString desktopValue(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else
            out += c;
    }
    return out;
}

} // namespace

QString LinuxDesktopPlatform::mimeTypeOf(const QString& extension)
{
    QString name = extension;
    if (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return QLatin1String("application/x-") + name.toLower();
}

QString LinuxDesktopPlatform::desktopFileName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toLower() + QLatin1String(".desktop");
}

// The Exec key's own quoting: the argument in double quotes with '"', '`', '$' and '\' escaped
// by a backslash, and '%' doubled so it is not read as a field code. The path thus stays one
// argument whatever characters it holds.
QString LinuxDesktopPlatform::quoteExecArgument(const QString& argument)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

void LinuxDesktopPlatform::registerFileAssociation(const QString& extension)
{
    QString bare = extension;
    if (bare.startsWith(QLatin1Char('.')))
        bare.remove(0, 1);
    const QString mimeType = mimeTypeOf(extension);
    const QString programPath = QCoreApplication::applicationFilePath();
    const QString dataFolder = userDataFolder();
    if (dataFolder.isEmpty())
        return;

    // the file type "<extension>file" with its description
    QByteArray mime;
    {
        QTextStream out(&mime);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            << "  <mime-type type=\"" << mimeType << "\">\n"
            << "    <comment>Vexlar 3D scanner project file</comment>\n"
            << "    <glob pattern=\"*." << bare.toHtmlEscaped() << "\"/>\n"
            << "  </mime-type>\n"
            << "</mime-info>\n";
    }
    const QString mimeFolder = dataFolder + QLatin1String("/mime");
    const bool mimeChanged = writeIfChanged(mimeFolder + QLatin1String("/packages/") + bare + QLatin1String("file.xml"), mime);

    // the application entry: its name, the types it opens and its open command
    QByteArray entry;
    {
        QTextStream out(&entry);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=" << desktopValue(QCoreApplication::applicationName()) << "\n"
            << "Exec=" << desktopValue(quoteExecArgument(programPath)) << " %f\n"
            << "MimeType=" << mimeType << ";\n"
            << "Terminal=false\n"
            << "Categories=Graphics;3DGraphics;\n";
    }
    const QString applications = dataFolder + QLatin1String("/applications");
    const bool entryChanged = writeIfChanged(applications + QLatin1Char('/') + desktopFileName(), entry);

    // the desktop's caches; started detached so that the start-up does not wait for them
    if (mimeChanged) {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
        if (!tool.isEmpty())
            QProcess::startDetached(tool, {mimeFolder});
    }
    if (entryChanged) {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
        if (!tool.isEmpty())
            QProcess::startDetached(tool, {applications});
    }
}

void LinuxDesktopPlatform::resetFileAssociationChoice(const QString& extension)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty())
        return;
    QProcess::execute(tool, {QStringLiteral("default"), desktopFileName(), mimeTypeOf(extension)});
}

bool LinuxDesktopPlatform::autostartEntryExists(const QString& organisation)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty() || organisation.isEmpty())
        return false;
    const QDir autostart(config + QLatin1String("/autostart"));
    const QString wanted = organisation + QLatin1String(".desktop");
    for (const QFileInfo& file : autostart.entryInfoList(QDir::Files)) {
        if (file.fileName().compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        // an entry the user switched off stays in the folder with Hidden=true
        QFile entry(file.absoluteFilePath());
        if (entry.open(QIODevice::ReadOnly) && entry.readAll().contains("\nHidden=true"))
            continue;
        return true;
    }
    return false;
}

QString LinuxDesktopPlatform::installCrashHandler(const QString& dumpPath)
{
    return crash::installCrashHandler(dumpPath);
}

std::uint64_t LinuxDesktopPlatform::availableMemory()
{
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return 0;
    return (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
}

// A program started from a terminal already writes to it; one started from the desktop has no
// console to attach to, and opening a terminal window for it would be a surprise. Nothing to do.
void LinuxDesktopPlatform::attachConsole() {}

QString LinuxDesktopPlatform::styleName()
{
    return QStringLiteral("Fusion");
}

void LinuxDesktopPlatform::openUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

void LinuxDesktopPlatform::setupTaskbar(QWidget*) {}
void LinuxDesktopPlatform::setTaskbarProgress(bool, int, int) {}
void LinuxDesktopPlatform::setTaskbarOverlay(const QIcon&, const QString&) {}

void LinuxDesktopPlatform::showFileInFileManager(const QString& filePath)
{
    freedesktop::showInFileManager(freedesktop::FileManagerRequest::ShowItem, filePath);
}

void LinuxDesktopPlatform::openFolderInFileManager(const QString& folderPath)
{
    freedesktop::showInFileManager(freedesktop::FileManagerRequest::ShowFolder, folderPath);
}

void LinuxDesktopPlatform::terminateProcess(int exitCode)
{
    ::_exit(exitCode);
}

QString applicationProgramFileName()
{
    return QStringLiteral("tessik");
}

namespace {
DesktopPlatform* installedPlatform = nullptr;
}

DesktopPlatform& desktopPlatform()
{
    static LinuxDesktopPlatform builtIn;
    return installedPlatform ? *installedPlatform : builtIn;
}

void setDesktopPlatform(DesktopPlatform* platform)
{
    installedPlatform = platform;
}
