/*
 * Holds the fixed names and user-visible texts and hands them out by index. Both arrays are
 * positional: the enum values in the header are the indices, so an entry inserted or moved here
 * must be matched there. Names are returned as they stand, while texts are looked up in the
 * installed translators at each call, so a language change shows the next time a text is fetched.
 */
#include "services/GlobalTables.h"

#include <QCoreApplication>

namespace globalTables {
namespace {

// The array size rejects surplus entries at compile time, but a missing one would only leave a
// null pointer at the end.
const char* const kNames[NameCount] = {
    "zemko", "obj", "ply", "stl", "wrl", "png", "jpg", "bmp", "scan_info.xml",
    "WindowGeometry", "WindowState", "Workspace", "RecentOpenDir", "RecentOpenList",
    "RecentSaveDir", "Language", "AlignDockState",
};

// The macro only marks a literal for the translation tools and leaves it in English. A stage n has
// its suffix at n and its name at 11 + n: stage 3 gives "Cleaned" and, at 14, "Statistical
// Filtering".
const char* const kTexts[TextCount] = {
    QT_TRANSLATE_NOOP("GlobalObjects", "Coarse"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Precise"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Complete"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Cleaned"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Merged"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Filtered"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Remeshed"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Simplified"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Floor"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Textured"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Basement"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Coarse Registration"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Precise Registration"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Complete Registration"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Statistical Filtering"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Finalizing Mesh"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Filtering by Size"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Remeshing"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Simplification"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Floor Detection"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Texturing"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Basement Creation"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Result (Non-Textured)"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Result (Textured)"),
    QT_TRANSLATE_NOOP("GlobalObjects", "project"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Frames"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Frame"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Hole"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Active"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Save As"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Close"),
    QT_TRANSLATE_NOOP("GlobalObjects", "Custom"),
    QT_TRANSLATE_NOOP("GlobalObjects", "With parameters of Settings"),
};

} // namespace

QString name(int index)
{
    return index >= 0 && index < NameCount ? QString::fromLatin1(kNames[index]) : QString();
}

const char* sourceText(int index)
{
    // An empty string rather than null, so the result can be used as a C string without a check.
    return index >= 0 && index < TextCount ? kTexts[index] : "";
}

QString text(int index)
{
    if (index < 0 || index >= TextCount)
        return QString();
    // The context must equal the one in the markers above, or no translation is found and the
    // English text comes back.
    return QCoreApplication::translate("GlobalObjects", kTexts[index]);
}

} // namespace globalTables
