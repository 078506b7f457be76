// Showing a file or a folder in the desktop's file manager on a freedesktop desktop: the
// org.freedesktop.FileManager1 interface on the session bus (ShowItems selects the file in its
// folder, ShowFolders opens the folder), and, when no file manager answers there (no session bus,
// no such service, an error reply), xdg-open started with the folder as its one argument. The
// request does not wait for the file manager; failures are not reported.
#pragma once

#include <QString>

namespace freedesktop {

enum class FileManagerRequest { ShowItem, ShowFolder };

void showInFileManager(FileManagerRequest request, const QString& path);

} // namespace freedesktop
