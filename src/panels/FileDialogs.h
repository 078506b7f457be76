// The program's file dialogs: the open, save and folder dialogs all show the size and date of a
// file in the language the window speaks (not the system's), with the size, type and date columns
// as wide as what they hold, so nothing is cut in either language. GUI thread only.
#pragma once

#include <QFileDialog>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace fileDialogs {

// The language of the window, for dates and sizes; the language switch sets it.
void setLocale(const QLocale& locale);
QLocale locale();

// Fits a dialog made by the program: its model shows dates and sizes in the window's language
// and its detail columns take the width of their contents.
void prepare(QFileDialog& dialog);

// As QFileDialog's functions of the same names, on a prepared dialog.
QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& folder,
                             QFileDialog::Options options = QFileDialog::ShowDirsOnly);

} // namespace fileDialogs
