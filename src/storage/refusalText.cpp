#include "storage/refusalText.h"

#include <QCoreApplication>

#include <string>
#include <vector>

#include "types/refusal.h"

namespace {

// The libraries' sentences, for the translation tools: each must be the very text the library
// refuses with.
const char* const kSentences[] = {
    // photos
    QT_TRANSLATE_NOOP("Refusal", "the bytes are no image of a format the program reads"),
    QT_TRANSLATE_NOOP("Refusal", "%1 images are not taken as photos"),
    QT_TRANSLATE_NOOP("Refusal", "the %1 header does not give the image's size"),
    QT_TRANSLATE_NOOP("Refusal", "%1 x %2 pixels is larger than the %3 x %3 (%4 pixels) a photo may have"),
    QT_TRANSLATE_NOOP("Refusal", "%1 x %2 pixels need %3 MB of memory, more than the %4 MB free"),
    QT_TRANSLATE_NOOP("Refusal",
                      "the %1 image of %2 x %3 pixels could not be decoded: its data are damaged or incomplete"),
    QT_TRANSLATE_NOOP("Refusal",
                      "the %1 image of %2 x %3 pixels could not be decoded: the memory could not be allocated"),
    QT_TRANSLATE_NOOP("Refusal", "the %1 image of %2 x %3 pixels could not be decoded: %4"),
    QT_TRANSLATE_NOOP("Refusal", "the %1 image decoded to %2 x %3 pixels, more than the %4 x %5 its header declares"),
    QT_TRANSLATE_NOOP("Refusal", "the %1 image could not be handed to its decoder: %2"),
    QT_TRANSLATE_NOOP("Refusal", "%1 x %2 pixels could not be turned: the memory could not be allocated"),
    // OBJ files
    QT_TRANSLATE_NOOP("Refusal", "line %1: a vertex needs three numbers"),
    QT_TRANSLATE_NOOP("Refusal", "line %1: a texture coordinate needs a number"),
    QT_TRANSLATE_NOOP("Refusal", "line %1: a face needs three corners, this one has %2"),
    QT_TRANSLATE_NOOP("Refusal", "line %1: the face corner \"%2\" is no vertex number"),
    QT_TRANSLATE_NOOP("Refusal", "line %1: the face names vertex %2; vertices read before it: %3"),
    QT_TRANSLATE_NOOP("Refusal",
                      "line %1: the face names texture coordinate %2; texture coordinates read before it: %3"),
    QT_TRANSLATE_NOOP("Refusal", "line %1 is longer than %2 bytes"),
    QT_TRANSLATE_NOOP("Refusal", "the file could not be read past line %1"),
    QT_TRANSLATE_NOOP("Refusal", "all %1 faces repeat a corner (the first on line %2): the file holds no triangle"),
    QT_TRANSLATE_NOOP(
        "Refusal",
        "line %1: the faces so far make %2 triangles, which need about %3 MB of memory, more than the %4 MB free"),
    QT_TRANSLATE_NOOP("Refusal", "the file gives %1 texture coordinates for its %2 vertices"),
    QT_TRANSLATE_NOOP("Refusal", "texture file: %1"),
    // PLY files
    QT_TRANSLATE_NOOP("Refusal", "PLY: %1"),
    QT_TRANSLATE_NOOP("Refusal", "read error"),
    QT_TRANSLATE_NOOP("Refusal", "not a PLY file: the first line is not \"ply\""),
    QT_TRANSLATE_NOOP("Refusal", "bad format line: %1"),
    QT_TRANSLATE_NOOP("Refusal", "unsupported format %1"),
    QT_TRANSLATE_NOOP("Refusal", "unsupported version %1"),
    QT_TRANSLATE_NOOP("Refusal", "bad element line: %1"),
    QT_TRANSLATE_NOOP("Refusal", "bad element count in: %1"),
    QT_TRANSLATE_NOOP("Refusal", "the header declares more than %1 elements and properties"),
    QT_TRANSLATE_NOOP("Refusal", "property before any element: %1"),
    QT_TRANSLATE_NOOP("Refusal", "bad property line: %1"),
    QT_TRANSLATE_NOOP("Refusal", "bad list length type %1 in: %2"),
    QT_TRANSLATE_NOOP("Refusal", "unknown type %1 in: %2"),
    QT_TRANSLATE_NOOP("Refusal", "bad header line: %1"),
    QT_TRANSLATE_NOOP("Refusal", "unknown header line: %1"),
    QT_TRANSLATE_NOOP("Refusal", "the header has no end_header line"),
    QT_TRANSLATE_NOOP("Refusal", "the header has no format line"),
    QT_TRANSLATE_NOOP("Refusal", "element %1 declared twice"),
    QT_TRANSLATE_NOOP("Refusal", "property %1 declared twice in element %2"),
    QT_TRANSLATE_NOOP("Refusal", "the file has no element %1"),
    QT_TRANSLATE_NOOP("Refusal", "element %1 has no property %2"),
    QT_TRANSLATE_NOOP("Refusal", "property %1 of element %2 requested as %4 but stored as %3"),
    QT_TRANSLATE_NOOP("Refusal", "property %1 of element %2 is a list, requested as %3"),
    QT_TRANSLATE_NOOP("Refusal", "property %1 of element %2 is not a list"),
    QT_TRANSLATE_NOOP("Refusal", "list property %1 of element %2 requested as integers but stored as %3"),
    QT_TRANSLATE_NOOP("Refusal", "entry %1 of list property %2 of element %3 does not fit a 32-bit int"),
    QT_TRANSLATE_NOOP("Refusal", "the body ends in row %1 of element %2 (%3 rows declared)"),
    QT_TRANSLATE_NOOP("Refusal", "element %1 declares %2 rows, more than the %3 bytes left in the file can hold"),
    QT_TRANSLATE_NOOP("Refusal", "bad value \"%1\" for %2 property %3 in row %4 of element %5"),
    QT_TRANSLATE_NOOP(
        "Refusal",
        "row %1 of element %2 holds zero bytes where its %3 property %4 should be: the file was emptied or cut short"),
    QT_TRANSLATE_NOOP("Refusal", "negative list length in row %1 of property %2 of element %3"),
    QT_TRANSLATE_NOOP("Refusal", "list of %1 entries in row %2 of element %3 runs past the end of the file"),
    // PLY meshes
    QT_TRANSLATE_NOOP("Refusal", "element face has neither vertex_indices nor vertex_index"),
    QT_TRANSLATE_NOOP("Refusal", "bucket pair (%1, %2) of vertex %3 lies outside the 128 x 128 grid"),
    QT_TRANSLATE_NOOP("Refusal", "face %1 lists %2 vertices, at least 3 are needed"),
    QT_TRANSLATE_NOOP("Refusal", "face %1 names vertex %2, the file has %3 vertices"),
    QT_TRANSLATE_NOOP(
        "Refusal", "all %1 faces of element face repeat a corner (the first is face %2): the file holds no triangle"),
    QT_TRANSLATE_NOOP(
        "Refusal",
        "the %1 faces of element face make %2 triangles, which need about %3 MB of memory, more than the %4 MB free"),
    QT_TRANSLATE_NOOP("Refusal", "the %1 faces of element face make %2 triangles, more than the %3 a mesh can hold"),
    // STL files
    QT_TRANSLATE_NOOP("Refusal", "the STL data cannot be measured"),
    QT_TRANSLATE_NOOP("Refusal", "the STL data is shorter than its 84-byte header: %1 bytes"),
    QT_TRANSLATE_NOOP("Refusal", "the STL header cannot be read"),
    QT_TRANSLATE_NOOP("Refusal", "the STL header counts %1 triangles (%2 bytes), but only %3 bytes follow it"),
    QT_TRANSLATE_NOOP("Refusal",
                      "the STL header counts %1 triangles, which need about %2 MB of memory, more than the %3 MB free"),
    QT_TRANSLATE_NOOP("Refusal", "the STL reader could not read the triangles"),
    // project archives
    QT_TRANSLATE_NOOP("Refusal", "the project archive has no file %1"),
    QT_TRANSLATE_NOOP("Refusal", "%1 unpacks to %2 bytes, more than the %3 bytes a file read whole can have"),
    QT_TRANSLATE_NOOP("Refusal", "%1 declares %2 bytes unpacked from %3 packed bytes, more than packing can give"),
    QT_TRANSLATE_NOOP("Refusal", "%1 unpacks to %2 MB, more than the %3 MB of memory free"),
    QT_TRANSLATE_NOOP("Refusal", "%1 could not be unpacked: the archive is damaged there"),
    // meshes
    QT_TRANSLATE_NOOP("Refusal", "too large for the memory"),
    // an outside library's own words, which stay as they are
    QT_TRANSLATE_NOOP("Refusal", "%1"),
    // photos at the texturing's upload
    QT_TRANSLATE_NOOP("Refusal", "it decoded when the stage began, but not again for its upload"),
    QT_TRANSLATE_NOOP("Refusal", "there was no memory to undistort and sharpen it for its upload"),
    QT_TRANSLATE_NOOP("Refusal", "it could not be undistorted and sharpened for its upload: %1"),
};

} // namespace

QString refusalText(const qelta::types::refusal& why)
{
    using qelta::types::refusalValue;
    if (why.empty())
        return QString();
    std::vector<std::string> values;
    for (const refusalValue& v : why.values()) {
        switch (v.what) {
        case refusalValue::kind::number: values.push_back(std::to_string(v.value)); break;
        case refusalValue::kind::count: values.push_back(windowCount(v.value).toStdString()); break;
        case refusalValue::kind::text: values.push_back(v.text); break;
        case refusalValue::kind::reason:
            values.push_back(v.reason ? refusalText(*v.reason).toStdString() : std::string());
            break;
        }
    }
    // the library's filling, in one pass, so that a value holding "%1" stays as it is
    return QString::fromStdString(
        qelta::types::fillRefusalPattern(QCoreApplication::translate("Refusal", why.pattern()).toStdString(), values));
}

QString windowCount(qint64 value)
{
    // TRANSLATOR Refusal The separator between groups of three digits in counts: "268,435,456".
    const QString separator = QCoreApplication::translate("Refusal", ",", "thousands separator");
    QString digits = QString::number(value < 0 ? -value : value);
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, separator);
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString windowDecimalPoint()
{
    // TRANSLATOR Refusal The decimal point of numbers with places: "3.50 GB".
    return QCoreApplication::translate("Refusal", ".", "decimal point");
}

QString windowDecimal(double value, int decimals)
{
    return QString::number(value, 'f', decimals).replace(QLatin1Char('.'), windowDecimalPoint());
}

const char* const* refusalSentences(int& count)
{
    count = static_cast<int>(sizeof kSentences / sizeof kSentences[0]);
    return kSentences;
}
