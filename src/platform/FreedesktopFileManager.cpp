/*
 * Asks the desktop's file manager over the D-Bus session bus to show a file or folder, and falls
 * back to xdg-open when there is no bus or the call returns an error. The call is asynchronous:
 * the function returns at once, and the fallback after an error runs later from the event loop.
 */
#include "platform/FreedesktopFileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace freedesktop {

namespace {

void openWithXdgOpen(const QString& folder)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!tool.isEmpty())
        QProcess::startDetached(tool, {folder});
}

} // namespace

void showInFileManager(FileManagerRequest request, const QString& path)
{
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    // xdg-open cannot select a file: it opens the file's folder instead
    const QString fallbackFolder = request == FileManagerRequest::ShowItem ? info.absolutePath() : absolute;

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openWithXdgOpen(fallbackFolder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"),
        request == FileManagerRequest::ShowItem ? QStringLiteral("ShowItems") : QStringLiteral("ShowFolders"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    // The watcher outlives this function, so the application owns it until it deletes itself after
    // the reply, and the lambda holds its own copy of the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallbackFolder](QDBusPendingCallWatcher* finished) {
                         if (finished->isError())
                             openWithXdgOpen(fallbackFolder);
                         finished->deleteLater();
                     });
}

} // namespace freedesktop
