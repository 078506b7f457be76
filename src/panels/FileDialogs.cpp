/*
 * Holds one locale for the file dialogs and lays a proxy model over a dialog's file system model
 * that writes sizes and dates in that locale. The three get functions build a dialog on the stack,
 * set its mode, pass it through prepare and run it modally. The proxy reads the locale at each
 * call, so it keeps no copy that could go stale.
 */
#include "panels/FileDialogs.h"

#include <QDateTime>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTreeView>
#include <algorithm>

namespace {

enum Column { NameColumn, SizeColumn, TypeColumn, DateColumn };

// The shared locale, made on first use and returned by reference so that setLocale can assign to
// it. A system locale of C is replaced by US English.
QLocale& dialogLocale()
{
    static QLocale locale = [] {
        const QLocale system = QLocale::system();
        return system.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : system;
    }();
    return locale;
}

// The file system's rows with the size and date of a file written in the window's language.
class LocalisedFiles : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!files || role != Qt::DisplayRole || (index.column() != SizeColumn && index.column() != DateColumn))
            return QIdentityProxyModel::data(index, role);
        // QFileSystemModel understands its own indexes, not the proxy's, so the index is mapped
        // back before size or date is asked for.
        const QModelIndex source = mapToSource(index);
        // A folder has no file size to format and keeps the text of the file system model.
        if (index.column() == SizeColumn)
            return files->isDir(source) ? QIdentityProxyModel::data(index, role)
                                        : QVariant(dialogLocale().formattedDataSize(files->size(source)));
        return dialogLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    }
};

} // namespace

namespace fileDialogs {

// No signal goes out: cells already drawn keep their text until the view asks for the data again.
void setLocale(const QLocale& locale)
{
    dialogLocale() = locale;
}

QLocale locale()
{
    return dialogLocale();
}

void prepare(QFileDialog& dialog)
{
    dialog.setProxyModel(new LocalisedFiles(&dialog));
    // The detail view is looked up by its object name; when none is found, the column setup is
    // skipped.
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
        for (int column : {SizeColumn, TypeColumn, DateColumn})
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // room for the name beside the three columns
    dialog.resize(std::max(dialog.width(), 820), std::max(dialog.height(), 480));
}

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    prepare(dialog);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    prepare(dialog);
    // value(0) turns an empty list into an empty string, the same answer as for a cancelled
    // dialog.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& folder,
                             QFileDialog::Options options)
{
    QFileDialog dialog(parent, caption, folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(options | QFileDialog::ShowDirsOnly);
    prepare(dialog);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

} // namespace fileDialogs
