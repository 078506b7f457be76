// Runs the whole program the way a user does, for the whole-program tests: a virtual X server
// of its own, a program folder holding a copy of `tessik` (and, when asked, the scanner stand-in
// in its "scanner" folder), an empty home, configuration, data and temporary folder, and xdotool
// to type keys and move the mouse. The windows and the screen are looked at over a connection of
// the test program's own (displayQueries.h), which the waits ask many times a second.
//
// Waits poll for a real condition and end as soon as it holds; their limits are generous because
// a loaded test machine starts the program slowly.
#pragma once

#include <QImage>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "support/testSupport.h"

namespace programtest {

class DisplayQueries;

// The program the sessions start: the build's checked copy, unless the test program was given
// --program=<path> (the program as it ships, say; see tests/CMakeLists.txt). Its folder holds
// the translations.
QString programUnderTest();
// Takes --program=<path> out of the arguments; false when the path names no file.
bool takeProgramArgument(int& argc, char** argv);
// `ms` as the plain build needs it, several times that where the build runs under the sanitizers
// (the program the sessions start is built alike and draws several times slower): for the short
// waits that also end when nothing comes, such as for a box that shows only when there is
// something to report.
int scaledWait(int ms);

class Session {
public:
    // withScanner: the scanner stand-in is placed where the window looks for the scanner
    // program; its script (one command a line) is written beside it. programName: the file name
    // the program runs under in the program folder.
    explicit Session(bool withScanner = false, const QString& scannerScript = QString(),
                     const QString& programName = QStringLiteral("tessik"));
    ~Session();

    // The program starts in the language of `locale` ("de"): the build's translations are placed
    // beside it and the language is stored as the user's choice. Call before start().
    void useLanguage(const QString& locale);
    // The program starts with the preset `name` chosen, holding `values` (setting name to its
    // text, as the settings files write it) over the defaults: the preset and the settings file
    // naming it are written into the program folder, where the program takes them from first.
    // Call before start().
    void usePreset(const QString& name, const QList<QPair<QString, QString>>& values);
    // The preset "Light": the surface made on a grid of 2.4 units, twice the default, and a
    // texture of 1024 x 1024 pixels where the default makes one of 4096 x 4096. At the default,
    // the reconstruction and the simplification after it take nine tenths of a run on the
    // generated projects, and the texture's blending most of the texturing; for a test that
    // checks other things than their detail (the registration, the boxes and the status line,
    // what is saved and how) they take a fraction of that.
    void useLightPreset();
    // Sets a variable in the environment of the programs start() runs only; the tools the session
    // runs beside them (xdotool, the sample writer) keep the session's. Call
    // before start().
    void setProgramEnvironment(const QString& name, const QString& value);
    // start() runs the program through `command` (a program and its first arguments, such as
    // prlimit with a bound), which sets up the process and then replaces itself with the program,
    // so that the process started is the program's. Call before start().
    void startThrough(const QStringList& command);
    // start() bounds the program's address space to `bytes`, as a careful user's machine would
    // (through startThrough); false where the build cannot run under such a bound (the
    // sanitizers' shadow memory takes far more), and nothing is bounded then.
    bool boundAddressSpace(quint64 bytes);
    // Starts `tessik` with the arguments in the working folder (the session root when empty);
    // its output goes to the file named by `logName` in the session root.
    std::unique_ptr<QProcess> start(const QStringList& arguments, const QString& workingFolder = QString(),
                                    const QString& logName = QStringLiteral("tessik.log"));
    // Waits for the process to end: its exit code, or -1000 when it is still running.
    static int waitForExit(QProcess& process, int timeoutMs = 60000);
    // The visible top-level window of the process whose title holds "Tessik", or an empty text when
    // none appears within the time or the process ends first.
    QString waitForWindow(QProcess& process, int timeoutMs = 60000);
    // The visible windows of the process (menus and dialogs too), in the X server's order.
    QStringList visibleWindows(qint64 pid);
    // A visible window of the process that is not among `known`, whose name matches the regular
    // expression `name` when it is given; empty when none shows within the time.
    QString waitForNewWindow(qint64 pid, const QStringList& known, const QString& name = QString(), int timeoutMs = 60000);
    // The same for a window the process may show before it ends, such as the question whether to
    // quit: empty as soon as the process has ended.
    QString waitForNewWindowUnlessEnded(QProcess& process, const QStringList& known, const QString& name, int timeoutMs);
    // What a failed wait needs to be understood: the program's log and the state of the X server.
    std::string report(const QString& logName = QStringLiteral("tessik.log"));
    // Gives the window the keyboard and types the keys (xdotool key names), in one run of xdotool.
    void typeKeys(const QString& window, const QString& keys);
    // The text of the message box `box` of the process `pid` as a user copies it: the text's
    // context menu (a right click on its first line), Select All, then the menu again and Copy;
    // empty when nothing came.
    QString boxText(qint64 pid, const QString& box);
    // Runs xdotool with the arguments. A leading `mousemove --sync X Y` to where the pointer
    // already is moves nothing, so it is sent without --sync: xdotool would wait 15 s for a motion
    // that never comes.
    QString xdotool(const QStringList& arguments, int* exitCode = nullptr);
    // Runs one of the build's tools with the session's environment.
    QString runTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr);
    // Polls until the text appears in the file; gives up early when `writer`, the process that
    // writes the file, has ended without writing it (a program that stopped at a check's report
    // fails its test at once, with the report in its log).
    static bool waitForText(const QString& file, const QString& text, int timeoutMs = 60000,
                            QProcess* writer = nullptr);
    // Writes the sample project `make run` opens ("Sample.zemko" in the session's folder) and starts
    // the program on it; `window` receives its window. When `loaded` is given, waits until the log
    // holds it. The program, or null when the sample was not written; a test failure says which step
    // did not happen.
    std::unique_ptr<QProcess> openSample(QString& window, const QString& loaded = QString());
    // Writes the sample project `make run` opens, starts the program on it and, once it is loaded,
    // runs the default processing (F5) and waits for its end. The program, or null after a failed
    // step (a test failure says which); `window` receives its window.
    std::unique_ptr<QProcess> startOnProcessedSample(QString& window);
    // Saves the open projects through the window (Save Projects, Ctrl+Shift+S) into `folder` and
    // waits until the project `name` is saved (the status line names it `statusName` when given, as
    // "P (6/6)" for the last of six): its archive, or an empty text after a test failure that says
    // what did not happen.
    QString saveProjectsInto(QProcess& process, const QString& window, const QString& folder, const QString& name,
                             const QString& statusName = QString());
    // Closes the window and says Yes to the question whether to quit without saving the results:
    // the program's exit code, or -1000 when it does not end.
    int closeWithoutSaving(QProcess& process, const QString& window);
    // What the screen shows now, kept as the PNG file `name` in the session root; a null image
    // when it could not be grabbed.
    QImage grabScreen(const QString& name = QStringLiteral("screen.png"));
    // The `rows` rows at the bottom of the screen as drawn now, not kept: for a test that looks at a
    // part of the screen many times a second (a whole grab, kept as a PNG, takes a processor a
    // tenth of a second or more); a null image when it could not be grabbed.
    QImage screenBottom(int rows);
    // Grabs the screen until `holds` is true of it: the last grab, or a null image when the
    // condition did not hold within the time. The last grab is kept as "screen.png".
    QImage waitForScreen(const std::function<bool(const QImage&)>& holds, int timeoutMs = 60000);

    QString root() const { return root_; }
    QString programFolder() const { return root_ + QLatin1String("/program"); }
    QString programPath() const { return programFolder() + QLatin1Char('/') + programName_; }
    QString scannerFolder() const { return programFolder() + QLatin1String("/scanner"); }
    QString configFolder() const { return root_ + QLatin1String("/config"); }
    QString dataFolder() const { return root_ + QLatin1String("/data"); }
    QString settingsFile() const { return configFolder() + QLatin1String("/Vexlar/Tessik.conf"); }
    QString scannerLog() const { return programFolder() + QLatin1String("/scanner/standin.log"); }
    QString readFile(const QString& name) const;
    const QProcessEnvironment& environment() const { return env_; }

private:
    // One look for a window as waitForNewWindow waits for it.
    QString newWindow(qint64 pid, const QStringList& known, const QString& name);

    testsupport::TempDir temp_;
    QString root_;
    QString programName_;
    QProcess xserver_;
    QByteArray xserverErrors_;
    QProcessEnvironment env_;
    QProcessEnvironment programEnv_;
    QStringList startCommand_;
    std::unique_ptr<DisplayQueries> queries_;
};

} // namespace programtest
