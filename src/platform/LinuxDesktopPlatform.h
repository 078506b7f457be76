// The desktop platform on Linux: the file association as a freedesktop MIME type and desktop
// entry under the user's data folder (default handler set with xdg-mime), the autostart entry as
// a desktop file in the user's autostart folder, the crash handler of CrashHandler.h, free memory
// from sysinfo, files opened through the toolkit's desktop services (xdg-open), no taskbar
// progress or jump list (the desktop has none to drive), and the file manager reached through the
// freedesktop FileManager1 interface or xdg-open.
#pragma once

#include "platform/DesktopPlatform.h"

class LinuxDesktopPlatform : public DesktopPlatform {
public:
    void registerFileAssociation(const QString& extension) override;
    void resetFileAssociationChoice(const QString& extension) override;
    bool autostartEntryExists(const QString& organisation) override;
    QString installCrashHandler(const QString& dumpPath) override;
    std::uint64_t availableMemory() override;
    void attachConsole() override;
    QString styleName() override;
    void openUrl(const QUrl& url) override;
    void setupTaskbar(QWidget* window) override;
    void setTaskbarProgress(bool visible, int value, int maximum) override;
    void setTaskbarOverlay(const QIcon& icon, const QString& description) override;
    void showFileInFileManager(const QString& filePath) override;
    void openFolderInFileManager(const QString& folderPath) override;
    [[noreturn]] void terminateProcess(int exitCode) override;

    // The MIME type given to files with the extension: "application/x-" + the extension's name.
    static QString mimeTypeOf(const QString& extension);
    // The desktop entry file name of this program ("tessik.desktop").
    static QString desktopFileName();
    // A program path written as one argument of a desktop entry's Exec key.
    static QString quoteExecArgument(const QString& argument);
};
