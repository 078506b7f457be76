// The file manager link against a private session bus: a stand-in FileManager1 service on it
// records what it is asked, and an xdg-open stand-in early on the PATH records its arguments.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <functional>

#include "platform/LinuxDesktopPlatform.h"
#include "support/testSupport.h"

namespace {

// Answers under the FileManager1 interface name given by the class info, with its public slots
// exported as D-Bus methods. Calls are appended in order of arrival. The object lives in the
// test's thread, so its slots run only while that thread processes events.
class FileManagerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList calls;

public slots:
    // The startup id is joined straight to the addresses, so a non-empty one would show up as a
    // difference in the expected text.
    void ShowItems(const QStringList& uris, const QString& startupId) { calls << "items " + uris.join(' ') + startupId; }
    void ShowFolders(const QStringList& uris, const QString& startupId)
    {
        calls << "folders " + uris.join(' ') + startupId;
    }
};

bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked once more, since the last round of events may have fulfilled it just as the time ran
    // out.
    return condition();
}

QString readFileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(FileManager, AskedOverTheSessionBusElseThroughXdgOpen)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    testsupport::TempDir temp;
    const QString root = QString::fromStdString(temp.path());

    // a bus of this test's own that offers no services but ours
    QFile config(root + QLatin1String("/bus.conf"));
    // The socket is created inside the temporary folder, and the policy lets any client own names
    // and send messages, which registering the service and calling it both need.
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:dir=" +
                  root.toUtf8() +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                  "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
    config.close();
    QProcess bus;
    // With --nofork the daemon stays the direct child of this QProcess, so terminate() at the end
    // reaches it.
    bus.start(daemon, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
    // The printed address is the only way to learn where the bus listens, so nothing can connect
    // before this line arrives.
    ASSERT_TRUE(bus.waitForReadyRead(10000));
    const QByteArray address = bus.readLine().trimmed();
    // Qt's shared session bus connection reads the address when it is first used and is then kept,
    // so the variable must be set before that.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    // an xdg-open that only writes down its arguments, one a line
    const QString tools = root + QLatin1String("/bin");
    QDir().mkpath(tools);
    const QString recorded = root + QLatin1String("/xdg-open.txt");
    QFile xdgOpen(tools + QLatin1String("/xdg-open"));
    ASSERT_TRUE(xdgOpen.open(QIODevice::WriteOnly));
    // Each run appends the argument count and then the arguments. One argument gives two lines,
    // while a folder split at its space would start with a 2.
    xdgOpen.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + QFile::encodeName(recorded) + "'\n");
    xdgOpen.close();
    xdgOpen.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tools) + ':' + path);

    {
        // The bus connections live until the process ends, so the application object does too.
        testsupport::coreApplication();
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("file-manager"));
        ASSERT_TRUE(service.isConnected());
        FileManagerStandIn fileManager;
        // The object is registered before the name, so whoever finds the service on the bus also
        // finds the object.
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        LinuxDesktopPlatform platform;
        // The space, the semicolon and the # in the file name test the escaping: in the address
        // they become %20, a plain semicolon and %23. As plain text, the # would begin a fragment
        // and cut the path short.
        const QString folder = root + QLatin1String("/scans a;b");
        platform.showFileInFileManager(folder + QLatin1String("/x #1.zemko"));
        platform.openFolderInFileManager(folder);
        // Both calls must have arrived before the list is compared, as they are delivered by the
        // event loop.
        EXPECT_TRUE(waitFor([&] { return fileManager.calls.size() == 2; }));
        const QString url = QStringLiteral("file://") + QString(root).replace(QLatin1Char(' '), QLatin1String("%20")) +
                            QLatin1String("/scans%20a;b");
        EXPECT_EQ(fileManager.calls.join(QLatin1Char('\n')).toStdString(),
                  ("items " + url + "/x%20%231.zemko\nfolders " + url).toStdString());

        // without a file manager on the bus: xdg-open with the folder as its one argument
        service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        platform.showFileInFileManager(folder + QLatin1String("/x #1.zemko"));
        // One run of the script writes two lines, so two line ends mean the first run is complete
        // before the second is started, and four mean both are.
        EXPECT_TRUE(waitFor([&] { return readFileText(recorded).count(QLatin1Char('\n')) == 2; }));
        platform.openFolderInFileManager(folder);
        EXPECT_TRUE(waitFor([&] { return readFileText(recorded).count(QLatin1Char('\n')) == 4; }));
        // Asking for a file gives the same record as asking for its folder: the fallback passes
        // the containing folder and drops the file name. The path is plain here, not a
        // percent-encoded address.
        EXPECT_EQ(readFileText(recorded), QStringLiteral("1\n%1\n1\n%1\n").arg(folder));
        EXPECT_EQ(fileManager.calls.size(), 2);
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    }
    // PATH belongs to the whole process, so later tests get the old value back.
    qputenv("PATH", path);
    bus.terminate();
    bus.waitForFinished(5000);
}

#include "fileManager_test.moc"
