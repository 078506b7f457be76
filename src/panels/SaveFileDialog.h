// Asks for the name of a file to save in one of a few file types. The suffix of the file selects
// the format it is written in, so only names that carry the suffix of an offered type come back:
// a name typed without a suffix gets the suffix of the chosen type (as the save dialogs of other
// desktop systems do), and a name whose suffix no offered type has is refused with a message that
// says so, after which the dialog asks again. GUI thread only.
#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>

class QWidget;

struct SaveFileType {
    QString name;   // what the dialog shows, translated
    QString suffix; // without the dot
};

class SaveFileDialog {
    Q_DECLARE_TR_FUNCTIONS(SaveFileDialog)

public:
    // The dialog opens in the folder of `startPath` and proposes its file name; the first type is
    // chosen. Returns the path of the file to write, or an empty text when the user cancelled.
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& startPath,
                                   const QList<SaveFileType>& types);
};
