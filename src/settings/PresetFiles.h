// Where presets are found: the user's preset folder (written by the program) and, for an
// installed program whose own folder is read only, the presets shipped in the program folder.
// A preset the user saved wins over a shipped one of the same name.
#pragma once

#include <QString>
#include <QStringList>

class ISettings;

// Names (file base names) of every preset, the user's and the shipped ones, each once, in no
// particular order; the callers sort them as they show them.
QStringList presetNames(ISettings& settings);

// The file that holds preset `name` for reading: the user's when it exists, else the shipped one
// when that exists, else the user's path (where a save of that name goes).
QString presetFileForReading(ISettings& settings, const QString& name);

// The file a save or a delete of preset `name` acts on: always in the user's folder.
QString presetFileForWriting(ISettings& settings, const QString& name);
