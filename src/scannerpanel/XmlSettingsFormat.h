// The "xml" settings format in which the scanner program keeps its settings files: every element
// that carries text becomes a key made of the element names from the document's root down,
// joined with "." ("Core.Scans.Dir"); keys are looked up without regard to letter case. Values
// read are always strings; attributes, processing instructions and the document type are
// ignored. Reading never fails: a malformed document yields what was read before the error.
#pragma once

#include <QSettings>

class QIODevice;

// Registers the format (extension "xml", case-insensitive keys) on the first call and returns
// it; later calls return the same format, since the toolkit holds only 16 custom formats.
QSettings::Format registerXmlSettingsFormat();

// The value of `key` in settings of this format, the key's letter case ignored: on this
// platform the toolkit compares keys exactly, whatever case sensitivity the format declares.
// Of keys that differ only in case, the last in key order wins.
QVariant xmlSettingsValue(const QSettings& settings, const QString& key, const QVariant& defaultValue = QVariant());

// The format's reader: fills `map` from the document on `device`. Returns true.
bool readXmlSettingsFile(QIODevice& device, QSettings::SettingsMap& map);

// The format's writer: keys in ascending order, keys sharing leading parts written into shared
// elements, values as their text. Returns true.
bool writeXmlSettingsFile(QIODevice& device, const QSettings::SettingsMap& map);
