// What the start-up and the main window ask of the desktop they run on: the project-file
// association and the user's default-handler choice, the scanner program's autostart entry, the
// crash handler, free memory, the console switch, the taskbar button's progress and overlay and
// the jump list, showing files and folders in the file manager, opening a file with the
// desktop's default program, and ending the process at once. `desktopPlatform()` is the process-wide
// instance (the Linux/XDG one unless a test installs a recording fake). No call reports failure:
// the desktop's answers only ever make the program skip a step.
#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>
#include <cstdint>

class QWidget;

class DesktopPlatform {
public:
    virtual ~DesktopPlatform() = default;

    // Makes files with the extension (".zemko") open in this program: a MIME type named after the
    // extension and a desktop entry for the program. Rewritten at every start.
    virtual void registerFileAssociation(const QString& extension) = 0;
    // Makes this program the user's default handler of the extension's MIME type ("--associate").
    virtual void resetFileAssociationChoice(const QString& extension) = 0;
    // The user starts the scanner program with the session: an autostart entry named after the
    // organisation exists (the name compared in any letter case).
    virtual bool autostartEntryExists(const QString& organisation) = 0;
    // A failure of the process writes a dump at `dumpPath` and ends it with exit code 10. A dump
    // left at that path by an earlier run is kept under a name of its own, which is returned (empty
    // when there was none), so that the user can be told where it is.
    virtual QString installCrashHandler(const QString& dumpPath) = 0;
    // Physical memory the system can hand out now, in bytes.
    virtual std::uint64_t availableMemory() = 0;
    // "-c"/"--console": connects the standard streams to a console.
    virtual void attachConsole() = 0;
    // The widget style the application uses.
    virtual QString styleName() = 0;
    // Opens the file (or address) with the desktop's default program for its kind, handing it
    // over as one argument, without waiting for that program.
    virtual void openUrl(const QUrl& url) = 0;

    // Taskbar button of `window`: a progress display (hidden while `visible` is false) and an
    // overlay icon (a null icon removes it); the jump list gets its task separator.
    virtual void setupTaskbar(QWidget* window) = 0;
    virtual void setTaskbarProgress(bool visible, int value, int maximum) = 0;
    virtual void setTaskbarOverlay(const QIcon& icon, const QString& description) = 0;

    // The desktop's file manager shows the file selected in its folder, or opens the folder. The
    // path is handed over as one argument, never as part of a command line.
    virtual void showFileInFileManager(const QString& filePath) = 0;
    virtual void openFolderInFileManager(const QString& folderPath) = 0;

    // Ends the process at once with the exit code, without running destructors.
    [[noreturn]] virtual void terminateProcess(int exitCode) = 0;
};

// The file name of this application's program ("tessik"; platforms whose programs carry an
// extension add it).
QString applicationProgramFileName();

// The platform layer in use.
DesktopPlatform& desktopPlatform();
// Replaces it (tests); null restores the built-in one. The caller keeps ownership.
void setDesktopPlatform(DesktopPlatform* platform);
