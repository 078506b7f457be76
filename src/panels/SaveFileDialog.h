// Asks for the name of a file to save in one of a few file types. The suffix of the file selects
// the format it is written in, and the program, not the file dialog, decides the name from what
// the user typed. First what a file manager would drop goes: blanks at either end and dots at the
// end ("a.b." is a.b, "a.zemko." is a.zemko). A name that then ends in the suffix of one of the
// offered types (in any letter case) keeps it, and that type is written, whichever type the
// dialog shows ("filled.ply" with the OBJ type chosen is a PLY file); any other name, dots and
// all ("Bust v1.2", "J. Smith"), gets the chosen type's suffix added. A name with nothing before the suffix is refused with a message;
// a name that begins with a dot (a hidden file), and a folder that does not exist, are asked
// about; only then is the user asked whether an existing file may be replaced. GUI thread only.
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

    // The file name written for the typed `name` (a file name, without folder) when `type` is
    // chosen among the `offered` types; empty when the name has nothing before the suffix.
    static QString fileNameFor(const QString& name, const SaveFileType& type, const QList<SaveFileType>& offered = {});
    // A name without what file managers drop: blanks at either end, dots at its end.
    static QString trimmedName(const QString& name);
};
