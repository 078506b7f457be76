#include "panels/SaveFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <algorithm>

QString SaveFileDialog::getSaveFileName(QWidget* parent, const QString& caption, const QString& startPath,
                                        const QList<SaveFileType>& types)
{
    if (types.isEmpty())
        return QString();
    QStringList filters, endings;
    for (const SaveFileType& type : types) {
        filters << QStringLiteral("%1 (*.%2)").arg(type.name, type.suffix);
        endings << QLatin1Char('.') + type.suffix;
    }
    // exactly as offered: the writers tell the formats apart by the suffix's exact letters
    const auto offered = [&](const QFileInfo& file) {
        return std::any_of(types.begin(), types.end(), [&](const SaveFileType& type) { return file.suffix() == type.suffix; });
    };

    const QFileInfo start(startPath);
    QFileDialog dialog(parent, caption, start.absolutePath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    // The dialog adds the default suffix before it asks whether to replace a file, so the question
    // names the file that will be written.
    dialog.setDefaultSuffix(types.first().suffix);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        const int chosen = filters.indexOf(filter);
        if (chosen < 0)
            return;
        const QString suffix = types.at(chosen).suffix;
        dialog.setDefaultSuffix(suffix);
        // While a name is typed the dialog selects the listed file that the name with the suffix of
        // the moment names: a file saved as OBJ before would stay selected, and be replaced, after
        // the type changed. The name is chosen anew with the new type's suffix.
        const QFileInfo named(dialog.selectedFiles().value(0));
        if (named.fileName().isEmpty() || named.isDir())
            return;
        dialog.selectFile((offered(named) ? named.completeBaseName() : named.fileName()) + QLatin1Char('.') + suffix);
    });
    dialog.selectFile(start.fileName());

    while (dialog.exec() == QDialog::Accepted) {
        const QFileInfo named(dialog.selectedFiles().value(0));
        if (named.fileName().isEmpty())
            break;
        if (offered(named))
            return named.filePath();
        QMessageBox::warning(parent, caption,
                             tr("\"%1\" ends in \".%2\", a file type that cannot be saved here.\n"
                                "Give the name one of these endings: %3")
                                 .arg(named.fileName(), named.suffix(), endings.join(QStringLiteral(", "))));
        dialog.selectFile(named.fileName());
    }
    return QString();
}
