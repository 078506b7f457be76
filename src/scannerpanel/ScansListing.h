// Listing the finished projects of the scanner program's scans folder, newest first: for each
// sub-folder from the newest to the oldest its own project files (newest first), then those of
// its sub-folders, depth first; at the end the project files lying directly in the scans
// folder. Only regular files are listed, and a folder reached again through a link is not walked
// again, so the listing always ends. A missing folder gives an empty list.
#pragma once

#include <QDir>
#include <QIcon>
#include <QStringList>

namespace scanslisting {

// Files matching the name filters (letter case ignored) in the folder, then in its sub-folders
// as `filters` allows them, each level sorted by `sort` with folders after files.
QStringList findFilesRecursively(const QString& folder, const QStringList& nameFilters, QDir::SortFlags sort,
                                 QDir::Filters filters);

// The project files (absolute paths) of the scans folder in the order described above.
QStringList listProjects(const QDir& scansDir, const QString& projectSuffix);

// What the list shows for a project: the path without the suffix, reduced to its last two parts
// (the project's folder and base name).
QString entryText(const QString& projectPath, const QString& projectSuffix);

// The picture beside the project (same name, ".png" for the suffix), else a light-grey square.
QIcon entryIcon(const QString& projectPath, const QString& projectSuffix);

} // namespace scanslisting
