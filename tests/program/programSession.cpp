#include "programSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

namespace programtest {

namespace {

void placeProgram(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // a hard link keeps the program's own path (its folder decides where it looks for things)
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        QFile::copy(from, to);
}

} // namespace

Session::Session(bool withScanner, const QString& scannerScript, const QString& programName)
    : root_(QString::fromStdString(temp_.path())), programName_(programName)
{
    for (const char* folder : {"home", "config", "data", "tmp", "program"})
        QDir(root_).mkpath(QLatin1String(folder));
    placeProgram(QStringLiteral(TESSIK_PROGRAM), programPath());
    if (withScanner) {
        placeProgram(QStringLiteral(TESSIK_SCANNER_STANDIN), programFolder() + QLatin1String("/scanner/vexlar-scanner"));
        QFile script(programFolder() + QLatin1String("/scanner/script.txt"));
        if (script.open(QIODevice::WriteOnly))
            script.write(scannerScript.toUtf8());
    }

    // a virtual X server of this session's own, so that windows and keys of parallel tests
    // never meet
    xserver_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray display;
    QElapsedTimer clock;
    clock.start();
    while (!display.contains('\n') && clock.elapsed() < 20000) {
        xserver_.waitForReadyRead(200);
        display += xserver_.readAllStandardOutput();
    }
    EXPECT_TRUE(display.contains('\n')) << "no virtual X server";

    env_ = QProcessEnvironment::systemEnvironment();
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
}

Session::~Session()
{
    xserver_.terminate();
    if (!xserver_.waitForFinished(5000))
        xserver_.kill();
}

std::unique_ptr<QProcess> Session::start(const QStringList& arguments, const QString& workingFolder, const QString& logName)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env_);
    process->setWorkingDirectory(workingFolder.isEmpty() ? root_ : workingFolder);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(root_ + QLatin1Char('/') + logName);
    process->start(programPath(), arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
}

int Session::waitForExit(QProcess& process, int timeoutMs)
{
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        return -1000;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -process.exitCode();
}

QString Session::xdotool(const QStringList& arguments, int* exitCode)
{
    return runTool(QStringLiteral("xdotool"), arguments, exitCode);
}

QString Session::runTool(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess tool;
    tool.setProcessEnvironment(env_);
    tool.start(program, arguments);
    tool.waitForFinished(20000);
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

QString Session::waitForWindow(qint64 pid, int timeoutMs)
{
    if (pid <= 0)
        return QString();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QString found = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                       QString::number(pid), QStringLiteral("--name"), QStringLiteral("Tessik")});
        if (!found.isEmpty())
            return found.section(QLatin1Char('\n'), 0, 0);
        QThread::msleep(100);
    }
    return QString();
}

void Session::typeKeys(const QString& window, const QString& keys)
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

bool Session::waitForText(const QString& file, const QString& text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    do {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text))
            return true;
        QThread::msleep(100);
    } while (clock.elapsed() < timeoutMs);
    return false;
}

QString Session::readFile(const QString& name) const
{
    QFile file(name.startsWith(QLatin1Char('/')) ? name : root_ + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace programtest
