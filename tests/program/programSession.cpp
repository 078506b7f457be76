/*
 * Gives each test a private place to run the program: a temporary folder tree, a virtual X server
 * and an environment that points at both. The constructor builds these in order, since the display
 * number must be known before the environment is made and the connection for looking at windows
 * needs that display. Presets, language, variables and a wrapping command are then set up, and
 * start() picks them up when it launches the program. After that, tests send input through xdotool
 * and poll windows, the screen or the log until a condition holds or a limit passes. Failed steps
 * mostly return an empty value and record a test failure with report(), so callers must check what
 * they get back.
 */
#include "programSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

#include "displayQueries.h"
#include "support/isolatedRun.h"
#include "support/testSupport.h"

namespace programtest {

// Under the sanitizers a wait of 3000 ms becomes 18000 ms.
int scaledWait(int ms)
{
    return testsupport::sanitizedBuild() ? 6 * ms : ms;
}

namespace {

// No event loop runs during these polls, so state() alone could go on saying Running after the
// process has ended. waitForFinished(0) makes QProcess take notice without blocking. The state is
// asked first because waitForFinished() returns false for a process already known to have ended.
bool hasEnded(QProcess& process)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(0);
}

// Between two looks for a window or at the screen: a look is a few round trips to the session's X
// server, so the waits end soon after what they wait for shows.
constexpr int kLookInterval = 50;

// The target's folder is made first, since neither a link nor a copy creates it. The copy is the
// fallback where a hard link is refused, for instance between two file systems.
void placeProgram(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // a hard link keeps the program's own path (its folder decides where it looks for things)
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        QFile::copy(from, to);
}

// Returned by reference so that takeProgramArgument() can replace the built-in path. The change
// holds for every session made afterwards, so it has to come before the first one.
QString& programPathSetting()
{
    static QString path = QStringLiteral(TESSIK_PROGRAM);
    return path;
}

} // namespace

QString programUnderTest()
{
    return programPathSetting();
}

// Closes the gaps in argv in place: kept is the next free slot and starts at 1 because argv[0]
// stays. With {test, --program=/a/b, -v} the path becomes /a/b, -v moves to slot 1 and argc
// becomes 2. When the option is given twice, the last one wins. Without the option the built-in
// path is the one checked for being a file.
bool takeProgramArgument(int& argc, char** argv)
{
    static const char option[] = "--program=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        // sizeof counts the closing zero, so 1 is taken off to compare the 10 characters of the
        // option itself and to find where the path begins.
        if (std::strncmp(argv[i], option, sizeof option - 1) == 0)
            programPathSetting() = QFile::decodeName(argv[i] + sizeof option - 1);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // argv stays closed by a null pointer as main() received it; kept never exceeds the old argc,
    // so the slot exists.
    argv[argc] = nullptr;
    return QFileInfo(programPathSetting()).isFile();
}

// root_ is made from temp_, which the class declares earlier and so constructs first; swapping
// those members would read an unbuilt folder. Failures here are recorded as test failures but do
// not stop the constructor, so a test still gets a Session object and goes on to its own checks.
Session::Session(bool withScanner, const QString& scannerScript, const QString& programName)
    : root_(QString::fromStdString(temp_.path())), programName_(programName)
{
    for (const char* folder : {"home", "config", "data", "tmp", "program"})
        QDir(root_).mkpath(QLatin1String(folder));
    placeProgram(programUnderTest(), programPath());
    if (withScanner) {
        placeProgram(QStringLiteral(TESSIK_SCANNER_STANDIN), programFolder() + QLatin1String("/scanner/vexlar-scanner"));
        QFile script(programFolder() + QLatin1String("/scanner/script.txt"));
        if (script.open(QIODevice::WriteOnly))
            script.write(scannerScript.toUtf8());
    }

    // A virtual X server of this session's own, so that windows and keys of parallel tests never
    // meet. It never resets: by default it resets when its last client leaves and then drops a
    // client that has just connected, and xdotool's polls come and go while the program connects.
    // It listens on the abstract socket only: a server starting or stopping on the same display
    // number removes that number's socket file, and a server whose socket file went away stops
    // answering after a reset.
    const QStringList serverArguments{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                      QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-noreset"),
                                      QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-nolisten"),
                                      QStringLiteral("unix")};
    // Standard error goes to a file for report() to read; standard output stays a pipe because the
    // display number arrives on it.
    xserver_.setStandardErrorFile(root_ + QLatin1String("/xserver.log"));
    xserver_.start(QStringLiteral("Xvfb"), serverArguments);
    QByteArray display;
    QElapsedTimer clock;
    clock.start();
    // With -displayfd 1 the server picks a free display itself and writes its number and a newline
    // to standard output. The number may come in pieces, so only the newline shows that it is
    // whole. A server that ends early stops the wait instead of using up the 60 s.
    while (!display.contains('\n') && xserver_.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
        xserver_.waitForReadyRead(200);
        display += xserver_.readAllStandardOutput();
    }
    EXPECT_TRUE(display.contains('\n')) << "no virtual X server: " << report();

    env_ = QProcessEnvironment::systemEnvironment();
    // The output "7\n" becomes the display ":7".
    env_.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
    env_.insert(QStringLiteral("HOME"), root_ + QLatin1String("/home"));
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder());
    env_.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder());
    env_.insert(QStringLiteral("TMPDIR"), root_ + QLatin1String("/tmp"));
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), root_ + QLatin1String("/tmp"));
    env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // no desktop session: nothing reaches a real file manager
    env_.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // the session's X server wants no cookie; one for the test runner's display is no use here
    env_.remove(QStringLiteral("XAUTHORITY"));
    // From here on the two environments part: setProgramEnvironment() changes this copy, while
    // xdotool and the other tools keep env_.
    programEnv_ = env_;

    // The server answers once its listening sockets accept clients.
    while (display.contains('\n') && xserver_.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
        // Each try makes a new connection and drops it if it did not open. The clock runs on from
        // the wait for the display number, so both waits share one limit of 60 s.
        queries_ = std::make_unique<DisplayQueries>(env_.value(QStringLiteral("DISPLAY")).toLatin1());
        if (queries_->isOpen())
            break;
        queries_.reset();
        QThread::msleep(100);
    }
    EXPECT_TRUE(queries_) << "the virtual X server does not answer: " << report();
    // Methods such as waitForWindow() use queries_ without a check, so it must point to an object
    // even after the failure recorded above.
    if (!queries_)
        queries_ = std::make_unique<DisplayQueries>(QByteArray());
}

Session::~Session()
{
    // the connection goes before its server
    queries_.reset();
    // The server is asked to end and gets 5 s for it before it is killed.
    xserver_.terminate();
    if (!xserver_.waitForFinished(5000))
        xserver_.kill();
}

// Translations are taken from the folder of the program under test, not from the session's,
// because placeProgram() brought over the program file alone. The settings file is written anew,
// so anything stored in it before is lost.
void Session::useLanguage(const QString& locale)
{
    const QDir built(QFileInfo(programUnderTest()).absolutePath() + QLatin1String("/locale"));
    QDir().mkpath(programFolder() + QLatin1String("/locale"));
    for (const QString& name : built.entryList({QStringLiteral("*.qm")}, QDir::Files))
        QFile::copy(built.filePath(name), programFolder() + QLatin1String("/locale/") + name);
    QDir().mkpath(QFileInfo(settingsFile()).absolutePath());
    QFile settings(settingsFile());
    if (settings.open(QIODevice::WriteOnly | QIODevice::Text))
        settings.write("[General]\nLanguage=" + locale.toUtf8() + '\n');
}

void Session::usePreset(const QString& name, const QList<QPair<QString, QString>>& values)
{
    // One writer serves both files, since the preset and the settings file that names it share the
    // same form. A file that cannot be opened or fully written is a test failure.
    const auto write = [](const QString& path, const QList<QPair<QString, QString>>& settings) {
        QByteArray text = "<?xml version = \"1.0\" encoding = \"UTF-8\"?>\r\n<Settings>\r\n";
        for (const auto& setting : settings)
            text += "\t<setting name=\"" + setting.first.toUtf8() + "\" value=\"" + setting.second.toUtf8() + "\"/>\r\n";
        text += "</Settings>";
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size()) << path.toStdString();
    };
    QDir().mkpath(programFolder() + QLatin1String("/preset"));
    write(programFolder() + QLatin1String("/preset/") + name + QLatin1String(".xml"), values);
    // Settings.xml is replaced at each call, so after several calls the last preset is the chosen
    // one; the earlier preset files stay in the folder.
    write(programFolder() + QLatin1String("/Settings.xml"), {{QStringLiteral("PresetName"), name}});
}

void Session::useLightPreset()
{
    usePreset(QStringLiteral("Light"),
              {{QStringLiteral("IsoSurfaceResolution"), QStringLiteral("2.4")}, {QStringLiteral("TextureSize"), QStringLiteral("0")}});
}

void Session::setProgramEnvironment(const QString& name, const QString& value)
{
    programEnv_.insert(name, value);
}

// The command is replaced, not extended, so of several calls, those made by boundAddressSpace()
// included, the last one counts.
void Session::startThrough(const QStringList& command)
{
    startCommand_ = command;
}

bool Session::boundAddressSpace(quint64 bytes)
{
    if (!testsupport::isolatedAddressSpaceBounded())
        return false;
    // The closing -- ends prlimit's own options, so the program's arguments that follow are not
    // read as prlimit's. For 1000000 bytes the process runs as prlimit --as=1000000 -- followed by
    // the program path and its arguments.
    startThrough({QStringLiteral("prlimit"), QStringLiteral("--as=%1").arg(bytes), QStringLiteral("--")});
    return true;
}

// The caller owns the process, and destroying the QProcess kills a program that still runs, so it
// must be kept for as long as the program is needed.
std::unique_ptr<QProcess> Session::start(const QStringList& arguments, const QString& workingFolder, const QString& logName)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(programEnv_);
    process->setWorkingDirectory(workingFolder.isEmpty() ? root_ : workingFolder);
    // Error output joins standard output in one log. The file is emptied at each start, so a
    // second program in the same session needs its own logName if the first log is still wanted.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(root_ + QLatin1Char('/') + logName);
    if (startCommand_.isEmpty())
        process->start(programPath(), arguments);
    else
        process->start(startCommand_.first(), startCommand_.mid(1) + QStringList{programPath()} + arguments);
    EXPECT_TRUE(process->waitForStarted(60000));
    return process;
}

// The state is checked first because waitForFinished() also returns false for a process that has
// already ended. A crash gives the negated code, which Qt on Unix fills with the signal number: a
// segmentation fault gives -11, apart from any normal exit code and from -1000.
int Session::waitForExit(QProcess& process, int timeoutMs)
{
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        return -1000;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -process.exitCode();
}

QString Session::xdotool(const QStringList& arguments, int* exitCode)
{
    // The position is compared as text with the arguments. With the pointer at 640,400, "mousemove
    // --sync 640 400 click 3" is sent as "mousemove 640 400 click 3", so commands chained after
    // the move still run.
    if (arguments.size() >= 4 && arguments[0] == QLatin1String("mousemove") && arguments[1] == QLatin1String("--sync")) {
        const QPoint at = queries_->pointer();
        if (QString::number(at.x()) == arguments[2] && QString::number(at.y()) == arguments[3]) {
            QStringList unsynced = arguments;
            unsynced.removeAt(1);
            return runTool(QStringLiteral("xdotool"), unsynced, exitCode);
        }
    }
    return runTool(QStringLiteral("xdotool"), arguments, exitCode);
}

// Only standard output is returned, with white space cut from both ends, so callers can compare it
// directly but cannot rely on a trailing space or newline. A tool that crashed gives the exit code
// -1.
QString Session::runTool(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess tool;
    tool.setProcessEnvironment(env_);
    tool.start(program, arguments);
    tool.waitForFinished(60000);
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// A process that is not running has the id 0, and there is no window to look for then. The loop
// looks before it checks the time, so even a limit of 0 gives one look.
QString Session::waitForWindow(QProcess& process, int timeoutMs)
{
    const qint64 pid = process.processId();
    if (pid <= 0)
        return QString();
    QElapsedTimer clock;
    clock.start();
    do {
        const QStringList found = queries_->windows(pid, QStringLiteral("Tessik"));
        if (!found.isEmpty())
            return found.first();
        if (hasEnded(process))
            return QString();
        QThread::msleep(kLookInterval);
    } while (clock.elapsed() < timeoutMs);
    return QString();
}

QStringList Session::visibleWindows(qint64 pid)
{
    return queries_->windows(pid);
}

// A single look without waiting, shared by the two waits below so that both apply the same rule
// for what counts as new.
QString Session::newWindow(qint64 pid, const QStringList& known, const QString& name)
{
    for (const QString& window : queries_->windows(pid, name))
        if (!known.contains(window))
            return window;
    return QString();
}

// The list in known must be taken before the action that opens the window; taken later it could
// already hold that window, which would then never be reported.
QString Session::waitForNewWindow(qint64 pid, const QStringList& known, const QString& name, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    do {
        const QString found = newWindow(pid, known, name);
        if (!found.isEmpty())
            return found;
        QThread::msleep(kLookInterval);
    } while (clock.elapsed() < timeoutMs);
    return QString();
}

QString Session::waitForNewWindowUnlessEnded(QProcess& process, const QStringList& known, const QString& name, int timeoutMs)
{
    // The id is read once before the loop, because QProcess reports 0 after the process has ended
    // and the last look still needs the real one.
    const qint64 pid = process.processId();
    QElapsedTimer clock;
    clock.start();
    do {
        // the check of the end first, so that a window shown just before it is still found
        const bool ended = hasEnded(process);
        const QString found = newWindow(pid, known, name);
        if (!found.isEmpty() || ended)
            return found;
        QThread::msleep(kLookInterval);
    } while (clock.elapsed() < timeoutMs);
    return QString();
}

// The constructor may call this while queries_ is still null. That works because xdotool() touches
// queries_ only for a synced mouse move, and the command sent here is another one.
std::string Session::report(const QString& logName)
{
    QString text = QLatin1String("\n--- ") + logName + QLatin1String(":\n") + readFile(logName);
    text += QLatin1String("\n--- X server ");
    text += xserver_.state() == QProcess::NotRunning || xserver_.waitForFinished(0)
                ? QStringLiteral("ended (exit code %1)").arg(xserver_.exitCode())
                : QStringLiteral("running, display %1").arg(env_.value(QStringLiteral("DISPLAY")));
    int code = 0;
    // A server process can run and yet not answer, so a real request is sent to it as well; its
    // exit code tells the two cases apart in the report.
    const QString screen = xdotool({QStringLiteral("getdisplaygeometry")}, &code);
    text += QStringLiteral(", answers now: %1 (%2)").arg(code == 0 ? QStringLiteral("yes") : QStringLiteral("no"), screen);
    text += QLatin1String(":\n") + readFile(QStringLiteral("xserver.log"));
    return text.toStdString();
}

void Session::typeKeys(const QString& window, const QString& keys)
{
    // one run of xdotool for both commands
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

QString Session::boxText(qint64 pid, const QString& box)
{
    if (!queries_)
        return QString();
    // the box's place on the screen
    int x = -1, y = -1, width = 0;
    // The shell form prints one NAME=value per line, such as X=400, Y=300 and WIDTH=480. The
    // starting values stand for lines that did not come, and any of them left over ends the
    // attempt with an empty text.
    for (const QString& line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), box})
                                   .split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("X=")))
            x = line.mid(2).toInt();
        else if (line.startsWith(QLatin1String("Y=")))
            y = line.mid(2).toInt();
        else if (line.startsWith(QLatin1String("WIDTH=")))
            width = line.mid(6).toInt();
    }
    if (x < 0 || y < 0 || width <= 0)
        return QString();
    // The text's menu, on a right click on its first line (below the box's margin, which styles
    // draw differently): its last entry, Select All, then its first, Copy (whatever the language).
    const auto rightClickAt = [&](int down) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x + width / 2),
                 QString::number(y + down), QStringLiteral("click"), QStringLiteral("3")});
    };
    // The menu that a right click opens, ready for keys once it has been shown a moment.
    const auto menuAt = [&](int down) {
        // The windows are listed before the click, so that the menu it opens counts as new.
        const QStringList before = visibleWindows(pid);
        rightClickAt(down);
        // A short, scaled wait, because a click that misses the text opens no menu and the next
        // height has to be tried.
        const QString menu = waitForNewWindow(pid, before, QString(), scaledWait(3000));
        if (!menu.isEmpty())
            QThread::msleep(static_cast<unsigned long>(scaledWait(300)));
        return menu;
    };
    // The first menu must be gone before the second right click, or it would still be listed as a
    // known window and could take the click. The wait gives up after about 5 s.
    const auto waitUntilClosed = [&](const QString& menu) {
        for (int i = 0; i < 50 && visibleWindows(pid).contains(menu); ++i)
            QThread::msleep(100);
    };
    // Tries five heights, 20 to 60 pixels below the top of the box, until a right click opens a
    // menu. For a box at 400,300 that is 480 wide, the first click goes to 640,320.
    for (int down = 20; down <= 60; down += 10) {
        QString menu = menuAt(down);
        if (menu.isEmpty())
            continue;
        xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")});
        waitUntilClosed(menu);
        // The same height is used again because it has just proved to lie on the text. Opening the
        // menu anew is needed since choosing Select All closed it.
        menu = menuAt(down);
        if (menu.isEmpty())
            return QString();
        // the menu opens below and right of the pointer: its first entry there
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x + width / 2 + 30),
                 QString::number(y + down + 12), QStringLiteral("click"), QStringLiteral("1")});
        waitUntilClosed(menu);
        // X keeps no copy of a selection: the owning program hands it over on request, so the
        // box's program must still be running here.
        return queries_->clipboardText();
    }
    return QString();
}

// The whole file is read again at each look, so text written earlier counts too. To wait for a
// second occurrence of the same message a caller needs a different text or a fresh log.
bool Session::waitForText(const QString& file, const QString& text, int timeoutMs, QProcess* writer)
{
    QElapsedTimer clock;
    clock.start();
    do {
        // read after the check of the writer, so that what it wrote before it ended is seen
        const bool ended = writer && hasEnded(*writer);
        QFile f(file);
        // A file that does not exist yet is treated like one without the text, so the wait may
        // begin before the writer has created it.
        if (f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text))
            return true;
        if (ended)
            return false;
        QThread::msleep(100);
    } while (clock.elapsed() < timeoutMs);
    return false;
}

// For name P with statusName "P (6/6)" the log must show "P (6/6): Saved", while the archive
// looked for is still P.zemko in the folder.
QString Session::saveProjectsInto(QProcess& process, const QString& window, const QString& folder, const QString& name,
                                  const QString& statusName)
{
    QDir().mkpath(folder);
    // Listed before the shortcut is typed, so that the folder dialog is recognised as the new
    // window.
    const QStringList before = visibleWindows(process.processId());
    typeKeys(window, QStringLiteral("ctrl+shift+s"));
    const QString dialog = waitForNewWindow(process.processId(), before);
    EXPECT_FALSE(dialog.isEmpty()) << "no folder dialog" << report();
    if (dialog.isEmpty())
        return QString();
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
    // Selects what the dialog's field already holds, so that the typed folder replaces it instead
    // of being added to it.
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), folder});
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
    const QString archive = folder + QLatin1Char('/') + name + QLatin1String(".zemko");
    // Both signs are required: the log line alone does not show that the archive lies in the
    // requested folder.
    const bool saved =
        waitForText(root_ + QLatin1String("/tessik.log"), (statusName.isEmpty() ? name : statusName) + QLatin1String(": Saved"),
                    120000) &&
        QFileInfo::exists(archive);
    EXPECT_TRUE(saved) << "not saved into " << folder.toStdString() << report();
    return saved ? archive : QString();
}

// Null means only that the sample could not be written. When no window shows, or the text in
// loaded does not come, the program is still returned, so callers must look at window as well.
std::unique_ptr<QProcess> Session::openSample(QString& window, const QString& loaded)
{
    // Cleared first so that an early return cannot leave the caller with the window of an earlier
    // run.
    window.clear();
    int code = -1;
    runTool(QStringLiteral(TESSIK_SAMPLE_PROJECT), {root_ + QLatin1String("/Sample.zemko")}, &code);
    EXPECT_EQ(code, 0) << "the sample project was not written";
    if (code != 0)
        return nullptr;
    auto app = start({QStringLiteral("Sample.zemko")});
    window = waitForWindow(*app);
    EXPECT_FALSE(window.isEmpty()) << "the program showed no window" << report();
    if (!window.isEmpty() && !loaded.isEmpty()) {
        EXPECT_TRUE(waitForText(root_ + QLatin1String("/tessik.log"), loaded, 120000, app.get()))
            << "the sample was not opened" << report();
    }
    return app;
}

std::unique_ptr<QProcess> Session::startOnProcessedSample(QString& window)
{
    auto app = openSample(window);
    const QString log = root_ + QLatin1String("/tessik.log");
    // The conditions are tried from left to right, so a missing program or window ends the step
    // before app is used or the log is waited for.
    bool ok = app && !window.isEmpty() && waitForText(log, QStringLiteral("Sample: Loaded"), 60000, app.get());
    EXPECT_TRUE(ok) << "the sample was not opened" << report();
    if (ok) {
        typeKeys(window, QStringLiteral("F5"));
        // Processing gets up to ten minutes, but passing app ends the wait as soon as the program
        // itself has ended.
        ok = waitForText(log, QStringLiteral("Processing completed in"), 600000, app.get());
        EXPECT_TRUE(ok) << "the sample was not processed" << report();
    }
    // After a failed step app stays in this function and is destroyed on return, which kills a
    // program that is still running.
    return ok ? std::move(app) : nullptr;
}

int Session::closeWithoutSaving(QProcess& process, const QString& window)
{
    typeKeys(window, QStringLiteral("alt+F4"));
    // The main window is the only known one, so the title pattern is what separates the question
    // from other windows the program may have open.
    const QString question = waitForNewWindow(process.processId(), {window}, QStringLiteral("^Exiting"));
    EXPECT_FALSE(question.isEmpty()) << "no question before quitting" << report();
    typeKeys(question, QStringLiteral("alt+y"));
    return waitForExit(process);
}

QImage Session::grabScreen(const QString& name)
{
    const QImage screen = queries_->screen();
    if (!screen.isNull())
        screen.save(root_ + QLatin1Char('/') + name, "PNG");
    return screen;
}

QImage Session::screenBottom(int rows)
{
    return queries_->screen(rows);
}

// The condition is never called with a null image, so holds need not check for one. The image
// returned is the very one it accepted, not a later grab, so a test can go on measuring it. At
// least one look is made whatever the limit.
QImage Session::waitForScreen(const std::function<bool(const QImage&)>& holds, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QImage screen;
    bool held = false;
    do {
        screen = queries_->screen();
        held = !screen.isNull() && holds(screen);
        if (!held)
            QThread::msleep(kLookInterval);
    } while (!held && clock.elapsed() < timeoutMs);
    // the last look kept for people to see, as grabScreen() keeps it
    if (!screen.isNull())
        screen.save(root_ + QLatin1String("/screen.png"), "PNG");
    return held ? screen : QImage();
}

// A name starting with a slash is used as it is, any other is taken inside the session root. A
// file that cannot be opened reads as empty text, which lets report() run before a log exists.
QString Session::readFile(const QString& name) const
{
    QFile file(name.startsWith(QLatin1Char('/')) ? name : root_ + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace programtest
