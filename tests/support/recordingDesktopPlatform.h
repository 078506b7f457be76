// A desktop platform for tests: it records every call (as "name argument" lines) instead of
// touching the desktop, installs no crash handler and answers the autostart question as set.
#pragma once

#include <QStringList>

#include "platform/DesktopPlatform.h"

namespace testsupport {

// Turns the calls the program makes on its platform into lines of text that a test reads back from
// one list, in the order they came. The object installs itself as the current platform when it is
// built and clears that again when it dies, so it must outlive the code that uses the platform.
// Queries such as the free memory and the style name add no line and answer with fixed or settable
// values.
class RecordingDesktopPlatform : public DesktopPlatform {
public:
    RecordingDesktopPlatform() { setDesktopPlatform(this); }
    ~RecordingDesktopPlatform() override { setDesktopPlatform(nullptr); }

    void registerFileAssociation(const QString& extension) override { calls << "associate " + extension; }
    void resetFileAssociationChoice(const QString& extension) override { calls << "choose " + extension; }
    bool autostartEntryExists(const QString& organisation) override
    {
        calls << "autostart " + organisation;
        return autostart;
    }
    QString installCrashHandler(const QString& dumpPath) override
    {
        calls << "crash " + dumpPath;
        return QString();
    }
    std::uint64_t availableMemory() override { return memory; }
    void attachConsole() override { calls << QStringLiteral("console"); }
    QString styleName() override { return QStringLiteral("Fusion"); }
    // A local file is recorded by its plain path, the same line that openFolderInFileManager gives
    // for that path.
    void openUrl(const QUrl& url) override { calls << "open " + (url.isLocalFile() ? url.toLocalFile() : url.toString()); }
    void setupTaskbar(QWidget*) override { calls << QStringLiteral("taskbar"); }
    void setTaskbarProgress(bool visible, int value, int maximum) override
    {
        calls << QStringLiteral("progress %1 %2 %3").arg(visible).arg(value).arg(maximum);
    }
    void setTaskbarOverlay(const QIcon& icon, const QString& description) override
    {
        calls << (icon.isNull() ? QStringLiteral("overlay none") : "overlay " + description);
    }
    void showFileInFileManager(const QString& filePath) override { calls << "show " + filePath; }
    void openFolderInFileManager(const QString& folderPath) override { calls << "open " + folderPath; }
    // Throwing keeps the noreturn promise without ending the test program: the caller's next
    // statement does not run, and the test catches the exit code as an int.
    [[noreturn]] void terminateProcess(int exitCode) override { throw exitCode; }

    QStringList calls;
    bool autostart = false;
    std::uint64_t memory = 4ull << 30;
};

} // namespace testsupport
