// The registry's two fixed tables: untranslated names (file suffixes, the project description
// entry, the main window's settings keys) and texts translated in the context "GlobalObjects"
// (object suffixes, stage names, scan-tree labels). An index outside a table gives an empty text.
#pragma once

#include <QString>

namespace globalTables {

enum Name : int {
    NameProjectSuffix = 0, // "zemko"
    NameObj = 1,
    NamePly = 2,
    NameStl = 3,
    NameWrl = 4,
    NamePng = 5,
    NameJpg = 6,
    NameBmp = 7,
    NameScanInfo = 8, // "scan_info.xml"
    NameWindowGeometry = 9,
    NameWindowState = 10,
    NameWorkspace = 11,
    NameRecentOpenDir = 12,
    NameRecentOpenList = 13,
    NameRecentSaveDir = 14,
    NameLanguage = 15,
    NameAlignDockState = 16,
    NameCount = 17,
};

// 0-10 suffixes of the objects made by stages 0-10, 11-21 the stage names, then labels.
enum Text : int {
    TextStageSuffix = 0,
    TextStageName = 11,
    TextResultNonTextured = 22,
    TextResultTextured = 23,
    TextProject = 24,
    TextFrames = 25,
    TextFrame = 26,
    TextHole = 27,
    TextActive = 28,
    TextSaveAs = 29,
    TextClose = 30,
    TextCustom = 31,
    TextWithSettingsParameters = 32,
    TextCount = 33,
};

QString name(int index);
// Translated in the context "GlobalObjects"; the English text without a translation.
QString text(int index);
// The untranslated source text.
const char* sourceText(int index);

} // namespace globalTables
