// Reads a project description "scan_info.xml" into a new load descriptor of the object model.
// On malformed XML or a value that does not convert, prints "XML error:\n<reason>\n" to standard
// output, hands that text back through `error`, drops the scans it had attached in the surface
// store, releases the descriptor and returns null. An allocation that fails (std::bad_alloc)
// drops the same and leaves it.
#pragma once

#include <QByteArray>
#include <QString>

class IModelStorage;
class IModelProjectLoad;

IModelProjectLoad* parseScanInfo(IModelStorage* storage, const QByteArray& bytes, QString* error = nullptr);

// The element code of a name in the description's vocabulary (0 "Data" ... 41 "dsc"; names that
// begin "frame_", "mrk_" or "kpt_" share one code each); 42 for anything else.
int scanInfoElementCode(const QString& name);

// Scanner model from a serial number ("ZOQI.1234" ...): 0 to 4, -1 when not recognised.
int deviceTypeFromSerial(const QString& serial);
