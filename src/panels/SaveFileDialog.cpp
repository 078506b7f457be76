/*
 * Runs a save dialog in a loop until the typed name passes all the checks or the user cancels.
 * fileNameFor turns the typed text into the name to be written, and each later question and test
 * concerns that name, not the typed one. A refused name is put back into the same dialog, which
 * then opens again. The order of the tests matters: name, hidden file, folder, then what already
 * lies at the path.
 */
#include "panels/SaveFileDialog.h"

#include "panels/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <algorithm>

namespace {

// The dot is part of the comparison, so "ply" fits "a.PLY" but not "reply".
bool endsWithSuffix(const QString& name, const QString& suffix)
{
    return name.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive);
}

} // namespace

// Dots and blanks can alternate at the end, so they are taken off one by one: "a. ." becomes "a.
// ", then "a.", then "a". A text of nothing but dots and blanks ends up empty.
QString SaveFileDialog::trimmedName(const QString& name)
{
    QString trimmed = name.trimmed();
    while (trimmed.endsWith(QLatin1Char('.')) || (!trimmed.isEmpty() && trimmed.back().isSpace()))
        trimmed.chop(1);
    return trimmed;
}

QString SaveFileDialog::fileNameFor(const QString& name, const SaveFileType& type, const QList<SaveFileType>& offered)
{
    // Trimmed before the suffix is looked for: "a.zemko." and "a.zemko " end in the suffix once a
    // file manager has dropped what it drops.
    const QString trimmed = trimmedName(name);
    QString suffix = type.suffix;
    // The chosen type wins when the name already fits it. Otherwise an offered suffix found on the
    // name replaces it, the last match counting if there are several.
    for (const SaveFileType& other : offered)
        if (endsWithSuffix(trimmed, other.suffix) && !endsWithSuffix(trimmed, type.suffix))
            suffix = other.suffix;
    const QString written = endsWithSuffix(trimmed, suffix) ? trimmed : trimmed + QLatin1Char('.') + suffix;
    // Where the dot of the suffix stands. "a .ply" has 6 characters, so 6 - 3 - 1 = 2 and the base
    // "a " is trimmed to "a", giving "a.ply". For ".ply" the place is 0, the base is empty and so
    // is the result. The suffix keeps the letter case it was typed in.
    const int suffixAt = written.size() - suffix.size() - 1;
    const QString base = trimmedName(written.left(suffixAt));
    return base.isEmpty() ? QString() : base + written.mid(suffixAt);
}

QString SaveFileDialog::getSaveFileName(QWidget* parent, const QString& caption, const QString& startPath,
                                        const QList<SaveFileType>& types)
{
    // Gives the same answer as a cancelled dialog; the code below relies on there being a first
    // type.
    if (types.isEmpty())
        return QString();
    QStringList filters;
    for (const SaveFileType& type : types)
        filters << QStringLiteral("%1 (*.%2)").arg(type.name, type.suffix);
    // Filters and types share their indexes. A filter text that is not in the list gives -1, which
    // becomes 0 and so the first type.
    const auto chosenType = [&](const QFileDialog& dialog) {
        return types.value(std::max(0, filters.indexOf(dialog.selectedNameFilter())), types.first());
    };

    const QFileInfo start(startPath);
    QFileDialog dialog(parent, caption, start.absolutePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    // The name is decided below, and the replace question asked for the decided name, so the
    // dialog adds no suffix of its own and asks nothing.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    fileDialogs::prepare(dialog);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        const int chosen = filters.indexOf(filter);
        if (chosen < 0)
            return;
        // A name that ends in the suffix of another offered type takes the new type's suffix.
        const QFileInfo named(dialog.selectedFiles().value(0));
        if (named.fileName().isEmpty() || named.isDir())
            return;
        for (const SaveFileType& type : types)
            if (endsWithSuffix(named.fileName(), type.suffix)) {
                const QString fileName = named.fileName();
                // left() keeps the dot: "bust.obj" with a three-letter suffix leaves "bust.", and
                // the PLY type makes it "bust.ply". Returning after the first match keeps the name
                // from being changed twice.
                dialog.selectFile(fileName.left(fileName.size() - type.suffix.size()) + types.at(chosen).suffix);
                return;
            }
    });
    dialog.selectFile(start.fileName());

    while (dialog.exec() == QDialog::Accepted) {
        const QFileInfo typed(dialog.selectedFiles().value(0));
        const QString fileName = fileNameFor(typed.fileName(), chosenType(dialog), types);
        if (fileName.isEmpty()) {
            QMessageBox::warning(parent, caption, tr("Please type a name for the file."));
            dialog.selectFile(typed.fileName());
            continue;
        }
        if (fileName.startsWith(QLatin1Char('.')) &&
            QMessageBox::question(parent, caption,
                                  tr("\"%1\" begins with a dot, which makes it a hidden file: the open dialog and "
                                     "file managers do not list it.\nSave it under this name anyway?")
                                      .arg(fileName),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            dialog.selectFile(typed.fileName());
            continue;
        }
        // The folder comes from the typed path, which may lead away from the folder the dialog
        // shows, even to one that does not exist yet.
        const QDir folder(typed.absolutePath());
        if (!folder.exists()) {
            if (QMessageBox::question(parent, caption,
                                      tr("The folder \"%1\" does not exist.\nDo you want to create it?")
                                          .arg(QDir::toNativeSeparators(folder.absolutePath())),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
                dialog.selectFile(typed.fileName());
                continue;
            }
            // mkpath also creates missing parent folders, so a typed path several levels deep
            // works in one go.
            if (!QDir().mkpath(folder.absolutePath())) {
                QMessageBox::warning(parent, caption,
                                     tr("The folder \"%1\" could not be created.")
                                         .arg(QDir::toNativeSeparators(folder.absolutePath())));
                dialog.selectFile(typed.fileName());
                continue;
            }
        }
        // Put together from the decided name, since the added suffix can lead to another file than
        // the typed one: "bust" may be free while "bust.ply" exists.
        const QFileInfo file(folder.filePath(fileName));
        // Tested before exists(), which is true for a folder too and would offer to replace it.
        if (file.isDir()) {
            QMessageBox::warning(parent, caption, tr("\"%1\" is a folder. Please type another name.").arg(fileName));
            dialog.selectFile(typed.fileName());
            continue;
        }
        if (file.exists() &&
            QMessageBox::question(parent, caption,
                                  tr("\"%1\" already exists.\nDo you want to replace it?").arg(fileName),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            dialog.selectFile(typed.fileName());
            continue;
        }
        return file.filePath();
    }
    return QString();
}
