/*
 * Walks the scans folder for project files and turns each path into the label and icon of its list
 * entry. The sub-folders are taken newest first and each is walked recursively into one output
 * list; the files lying directly in the scans folder are appended last. The sub-folder walks share
 * one set of canonical paths, so two sub-folders that lead to the same place are walked once.
 */
#include "scannerpanel/ScansListing.h"

#include <QFileInfo>
#include <QPixmap>
#include <QSet>

namespace scanslisting {

namespace {

// AllDirs exempts folders from the name filters; with QDir::Dirs a folder "Cup" would fail the
// project pattern and never be entered.
const QDir::Filters insideSubFolders = QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::System;

void collect(const QString& folder, const QStringList& nameFilters, QDir::SortFlags sort, QDir::Filters filters,
             QSet<QString>& visited, QStringList& out)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    // a folder linked into itself would otherwise be walked forever
    const QString canonical = dir.canonicalPath();
    if (visited.contains(canonical))
        return;
    visited.insert(canonical);
    // DirsLast puts the files of a level before its folders, so they are appended before the
    // recursion goes deeper.
    const QFileInfoList entries = dir.entryInfoList(nameFilters, filters | QDir::NoDotAndDotDot, sort | QDir::DirsLast);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir())
            collect(entry.absoluteFilePath(), nameFilters, sort, insideSubFolders, visited, out);
        else if (entry.isFile()) // sockets, pipes and devices are no projects
            out << entry.absoluteFilePath();
    }
}

} // namespace

QStringList findFilesRecursively(const QString& folder, const QStringList& nameFilters, QDir::SortFlags sort,
                                 QDir::Filters filters)
{
    QStringList out;
    QSet<QString> visited;
    collect(folder, nameFilters, sort, filters, visited, out);
    return out;
}

QStringList listProjects(const QDir& scansDir, const QString& projectSuffix)
{
    const QString base = scansDir.absolutePath();
    const QStringList nameFilters{QLatin1Char('*') + projectSuffix};
    QStringList projects;
    const QDir top(base);
    if (!top.exists())
        return projects;
    QSet<QString> visited;
    // Hidden is not asked for here, so hidden folders directly in the scans folder are left out,
    // while those further down are walked.
    for (const QString& name : top.entryList(QDir::AllDirs | QDir::NoDotAndDotDot, QDir::Time))
        collect(base + QLatin1Char('/') + name, nameFilters, QDir::Time, insideSubFolders, visited, projects);
    // QDir::Files alone yields no folders, so this walk stays on the top level and does not enter
    // the sub-folders again.
    projects << findFilesRecursively(base, nameFilters, QDir::Time, QDir::Files);
    return projects;
}

QString entryText(const QString& projectPath, const QString& projectSuffix)
{
    // Only the suffix's length is cut, so the path must end in it: "/scans/Cup/Cup01.ext" with
    // ".ext" gives "Cup/Cup01".
    return projectPath.left(projectPath.size() - projectSuffix.size()).section(QLatin1Char('/'), -2);
}

QIcon entryIcon(const QString& projectPath, const QString& projectSuffix)
{
    const QString picture = projectPath.left(projectPath.size() - projectSuffix.size()) + QLatin1String(".png");
    if (QFileInfo(picture).isFile())
        return QIcon(picture);
    QPixmap grey(64, 64);
    grey.fill(Qt::lightGray);
    return QIcon(grey);
}

} // namespace scanslisting
