/*
 * Checks how AppSettings stores, saves, loads and locates its values, and how the preset helpers
 * and the boost::any bridge read them. The fixture redirects the program folder and the per-user
 * data folder to temporary directories, so path lookups, Save, Load and Init work on real files
 * there. Expected file contents come from one table of default lines cut to an index range. Some
 * tests lock the program folder to imitate an installed program, and they must create its files
 * before doing so.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <boost/any.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "processing/IAlgorithmProcessor.h"
#include "settings/AppSettings.h"
#include "settings/PresetFiles.h"
#include <QFileInfo>
#include "settings/SettingsBridge.h"
#include "support/testSupport.h"

namespace {

using testsupport::readFileBytes;
using testsupport::writeFileBytes;

// Each test gets its own program folder and per-user data folder.
class SettingsTest : public ::testing::Test {
protected:
    // On Linux, Qt builds the per-user data path from XDG_DATA_HOME, the organization name and the
    // application name. All three must be set before a test asks for a path, or the files would
    // land in the real home folder. The final 1 makes setenv replace a value left by an earlier
    // test.
    void SetUp() override
    {
        QCoreApplication::setOrganizationName("Vexlar");
        QCoreApplication::setApplicationName("Tessik");
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        dataFolder = home.path() + "/Vexlar/Tessik";
    }
    QString program() const { return QString::fromStdString(programDir.path()); }

    // googletest builds a new fixture object for each test, so both folders start out empty every
    // time.
    testsupport::TempDir programDir, home;
    // This is the expected path as text; SetUp does not create the folder, and one test relies on
    // Save doing so.
    std::string dataFolder;
};

// Settings 0-3: the preset name and the colours of the view, what Init reads.
constexpr int kViewSettingsEnd = SettingScreenBkColor + 1;

// Counts SettingsChanged signals. The lambda holds the bare pointer, and the connection lasts as
// long as s, so the counter must stay alive while s can still emit. The result is always 0 and
// callers drop it.
int changes(AppSettings& s, int* counter)
{
    QObject::connect(&s, &AppSettings::SettingsChanged, [counter] { ++*counter; });
    return 0;
}

// The file a fresh instance writes, with the settings in index order: two head lines, 31 settings
// and the closing tag. Colours are six lower-case hex digits, floats have four decimals, and flags
// are words. A new setting or a changed default needs its line here at the same position, because
// defaultLines finds lines by counting.
const char* const kDefaultLines[] = {
    "<?xml version = \"1.0\" encoding = \"UTF-8\"?>",
    "<Settings>",
    "\t<setting name=\"PresetName\" value=\"\"/>",
    "\t<setting name=\"FrontSurfaceColor\" value=\"4caf50\"/>",
    "\t<setting name=\"BackSurfaceColor\" value=\"104b79\"/>",
    "\t<setting name=\"ScreenBkColor\" value=\"ffffff\"/>",
    "\t<setting name=\"IsoSurfaceResolution\" value=\"1.2000\"/>",
    "\t<setting name=\"FillHoles\" value=\"1\"/>",
    "\t<setting name=\"MaxHoleRadius\" value=\"5.0000\"/>",
    "\t<setting name=\"SimplificationCoeff\" value=\"1.6670\"/>",
    "\t<setting name=\"SimplificationAbsolute\" value=\"0\"/>",
    "\t<setting name=\"FilteringBySizeType\" value=\"1\"/>",
    "\t<setting name=\"RemovePartsSmallerThan\" value=\"2000\"/>",
    "\t<setting name=\"TextureSize\" value=\"2\"/>",
    "\t<setting name=\"BasementSides\" value=\"9\"/>",
    "\t<setting name=\"BasementHeight\" value=\"50.0000\"/>",
    "\t<setting name=\"BasementRadius\" value=\"300.0000\"/>",
    "\t<setting name=\"BasementShift\" value=\"120.0000\"/>",
    "\t<setting name=\"RemoveTargets\" value=\"false\"/>",
    "\t<setting name=\"TargetRadius\" value=\"11.0000\"/>",
    "\t<setting name=\"Sharpness\" value=\"1.0000\"/>",
    "\t<setting name=\"RemeshLength\" value=\"1.2000\"/>",
    "\t<setting name=\"UseCoarseRegistration\" value=\"true\"/>",
    "\t<setting name=\"UsePreciseRegistration\" value=\"true\"/>",
    "\t<setting name=\"UseCompleteAlgorithm\" value=\"true\"/>",
    "\t<setting name=\"UseStatisticalOutlierRemoval\" value=\"true\"/>",
    "\t<setting name=\"UseIsoSurfaceAlgorithm\" value=\"true\"/>",
    "\t<setting name=\"UseFilteringBySizeAlgorithm\" value=\"true\"/>",
    "\t<setting name=\"UseRemeshing\" value=\"false\"/>",
    "\t<setting name=\"UseSimplificationAlgorithm\" value=\"true\"/>",
    "\t<setting name=\"UseFloorDetection\" value=\"false\"/>",
    "\t<setting name=\"UseTextureAlgorithm\" value=\"false\"/>",
    "\t<setting name=\"UseBasementCreation\" value=\"false\"/>",
    "</Settings>",
};

// CR LF goes between lines and not after the last, so the expected file ends right at the closing
// tag.
std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += lines[i] + (i + 1 < lines.size() ? "\r\n" : "");
    return text;
}

// Cuts the expected file for the half-open index range from first to end. Head and closing tag are
// put in whatever the range is.
std::vector<std::string> defaultLines(int first, int end)
{
    std::vector<std::string> lines = {kDefaultLines[0], kDefaultLines[1]};
    int line = 2;
    // every index below the last stage switch, which has no key, but the two no setting has
    for (int i = 0; i < SettingStageSwitchEnd - 1; ++i) {
        // A skipped index must not advance the line counter, since the table has no line for it.
        if (i == SettingScreenBkColor + 1 || i == SettingRemeshLength + 1)
            continue;
        if (i >= first && i < end)
            lines.push_back(kDefaultLines[line]);
        // The counter also moves for settings outside the range, because the table lists them too.
        ++line;
    }
    lines.push_back("</Settings>");
    return lines;
}

TEST_F(SettingsTest, FreshInstanceValuesAndIndexChecks)
{
    AppSettings s(program());
    QVariant v;
    ASSERT_TRUE(s.GetValue(SettingIsoSurfaceResolution, v));
    // The stored type is checked separately because value<float>() would also convert a double or
    // a string.
    EXPECT_EQ(v.userType(), static_cast<int>(QMetaType::Float));
    EXPECT_EQ(v.value<float>(), 1.2f);
    // The last stage switch is a legal index without a value: the call succeeds and hands back an
    // invalid QVariant. Success alone therefore does not mean there is something to read.
    ASSERT_TRUE(s.GetValue(SettingStageSwitchEnd - 1, v));
    EXPECT_FALSE(v.isValid());
    ASSERT_TRUE(s.GetValue(SettingFrontSurfaceColor, v));
    EXPECT_EQ(v.toInt(), 0x4CAF50);
    ASSERT_TRUE(s.GetValue(SettingFreeText, v));
    EXPECT_EQ(v.toString(), "");
    // The 7 is a marker. Refused calls must leave the output argument alone, which is checked
    // after the loop.
    v = QVariant(7);
    for (int bad : {-1, int(SettingCount), SettingFreeText + 1}) {
        EXPECT_FALSE(s.GetValue(bad, v));
        EXPECT_FALSE(s.SetValue(bad, QVariant(1)));
        EXPECT_FALSE(s.GetDefaultValue(bad, v));
    }
    EXPECT_EQ(v.toInt(), 7);
    ASSERT_TRUE(s.SetValue(SettingFreeText, QVariant("free")));
    ASSERT_TRUE(s.GetValue(SettingFreeText, v));
    EXPECT_EQ(v.toString(), "free");
    EXPECT_EQ(s.GetKeyNames()[SettingRemeshLength], "RemeshLength");
    // An index that no setting has still takes a slot in the key list, with an empty name, so the
    // list can be indexed directly by setting.
    EXPECT_TRUE(s.GetKeyNames()[SettingRemeshLength + 1].isEmpty());

    QList<QPair<QVariant, QString>> modes;
    s.GetFillHolesModes(SettingFillHoles, modes);
    ASSERT_EQ(modes.size(), 2);
    EXPECT_EQ(modes[1].first.toInt(), 1);
    EXPECT_EQ(modes[1].second, "By radius");
    // The list still holds the two modes from the call before, so an empty result shows that
    // asking for another setting clears it.
    s.GetFillHolesModes(SettingMaxHoleRadius, modes);
    EXPECT_TRUE(modes.isEmpty());
}

TEST_F(SettingsTest, SavesTheFileFormatByteForByte)
{
    AppSettings s(program());
    const std::string full = programDir.file("full.xml"), preset = programDir.file("preset.xml");
    ASSERT_TRUE(s.Save(QString::fromStdString(full), SettingPresetName, SettingStageSwitchEnd));
    EXPECT_EQ(readFileBytes(full), joinLines(defaultLines(SettingPresetName, SettingStageSwitchEnd)));
    ASSERT_TRUE(s.Save(QString::fromStdString(preset), SettingFirstPreset, SettingStageSwitchEnd));
    const auto presetLines = defaultLines(SettingFirstPreset, SettingStageSwitchEnd);
    // The preset range leaves out the preset name and three colours, so 31 settings become 27; the
    // other 3 lines are the XML head and the opening and closing tags. Checking the counts guards
    // the helper itself, which could otherwise drop a line unnoticed.
    EXPECT_EQ(presetLines.size(), 27u + 3u);
    EXPECT_EQ(defaultLines(SettingPresetName, SettingStageSwitchEnd).size(), 31u + 3u);
    EXPECT_EQ(readFileBytes(preset), joinLines(presetLines));
}

TEST_F(SettingsTest, RoundTripKeepsValuesAndTypesAndEscapesText)
{
    AppSettings s(program());
    // Every character here needs care in an XML attribute. Quotes, angle brackets and the
    // ampersand would break the markup, and a parser turns a raw tab or line break in an attribute
    // into a space, so those must be written as character references to survive.
    const QString name = "My \"best\" <preset> & co\tline\nend 'q' \xc3\xa9";
    s.SetValue(SettingPresetName, name);
    // Pure blue has four leading zeros, so it shows that colours are padded to six digits.
    s.SetValue(SettingFrontSurfaceColor, 0x0000ff);
    s.SetValue(SettingIsoSurfaceResolution, 0.75f);
    s.SetValue(SettingSimplificationAbsolute, 12345);
    s.SetValue(SettingRemoveTargets, true);
    s.SetValue(SettingUseFirstStage + SdkRemeshing, true);
    const QString path = QString::fromStdString(programDir.file("round.xml"));
    ASSERT_TRUE(s.Save(path, SettingPresetName, SettingStageSwitchEnd));
    const std::string bytes = readFileBytes(path.toStdString());
    EXPECT_NE(bytes.find("value=\"0000ff\""), std::string::npos);
    EXPECT_NE(bytes.find("value=\"0.7500\""), std::string::npos);

    // An independent XML reader sees the same name.
    std::string seen;
    // Reading back with the same class could hide an escaping mistake made alike on both sides.
    // The script prints the value of the first child, which is the preset name because the save
    // starts at that index.
    ASSERT_EQ(testsupport::runPython(
                  "import sys, xml.etree.ElementTree as E\n"
                  "r = E.parse(sys.argv[1]).getroot()\n"
                  "sys.stdout.buffer.write(r[0].get('value').encode('utf-8'))\n",
                  path.toStdString(), &seen),
              0);
    EXPECT_EQ(QString::fromUtf8(seen.c_str()), name);

    AppSettings back(program());
    ASSERT_TRUE(back.Load(path, SettingPresetName, SettingStageSwitchEnd));
    // The loop also visits indexes without a setting. There both calls fail and both variants stay
    // invalid, which compares equal. The type is compared as well, since QVariant equality may
    // convert between types.
    for (int i = 0; i < SettingCount; ++i) {
        QVariant a, b;
        s.GetValue(i, a);
        back.GetValue(i, b);
        EXPECT_EQ(a, b) << i;
        EXPECT_EQ(a.userType(), b.userType()) << i;
    }
}

TEST_F(SettingsTest, BadFilesLeaveEverythingUnchanged)
{
    const std::string head = "<?xml version = \"1.0\" encoding = \"UTF-8\"?>\r\n<Settings>\r\n";
    // Puts a valid FillHoles of 0 ahead of the bad line. The default is 1, so a loader that
    // applied settings while still reading would leave a 0 behind, and the check below would see
    // it.
    auto doc = [&](const std::string& body) {
        return head + "\t<setting name=\"FillHoles\" value=\"0\"/>\r\n" + body + "</Settings>";
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // Each text has one fault. Names must match in letter case, and 1e40 is a proper number but
    // lies beyond the largest float, about 3.4e38. The malformed text never closes its setting
    // element, and the truncated one lacks the closing root tag after an otherwise good setting.
    const std::vector<Case> cases = {
        {"unknown name", doc("\t<setting name=\"NoSuchKey\" value=\"1\"/>\r\n")},
        {"name in other case", doc("\t<setting name=\"fillholes\" value=\"1\"/>\r\n")},
        {"empty name", doc("\t<setting name=\"\" value=\"1\"/>\r\n")},
        {"no name", doc("\t<setting value=\"1\"/>\r\n")},
        {"other element", doc("\t<option name=\"FillHoles\" value=\"1\"/>\r\n")},
        {"float that does not convert", doc("\t<setting name=\"MaxHoleRadius\" value=\"abc\"/>\r\n")},
        {"float out of range", doc("\t<setting name=\"MaxHoleRadius\" value=\"1e40\"/>\r\n")},
        {"decimal comma", doc("\t<setting name=\"MaxHoleRadius\" value=\"1,5\"/>\r\n")},
        {"int with decimals", doc("\t<setting name=\"TextureSize\" value=\"1.5\"/>\r\n")},
        {"colour not hex", doc("\t<setting name=\"ScreenBkColor\" value=\"zz0000\"/>\r\n")},
        {"bool word", doc("\t<setting name=\"RemoveTargets\" value=\"yes\"/>\r\n")},
        {"malformed", head + "\t<setting name=\"FillHoles\" value=\"0\">\r\n</Settings>"},
        {"truncated", head + "\t<setting name=\"FillHoles\" value=\"0\"/>\r\n"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        // A new instance for each case keeps one case from spoiling the next.
        AppSettings s(program());
        int changed = 0;
        changes(s, &changed);
        // 9.5 differs from the default of 5, so a failed load that reset the settings to their
        // defaults would be noticed too.
        s.SetValue(SettingMaxHoleRadius, 9.5f);
        const std::string path = programDir.file("bad.xml");
        writeFileBytes(path, c.text);
        EXPECT_FALSE(s.Load(QString::fromStdString(path), SettingPresetName, SettingStageSwitchEnd)) << c.what;
        QVariant v;
        s.GetValue(SettingFillHoles, v);
        EXPECT_EQ(v.toInt(), 1) << c.what;
        s.GetValue(SettingMaxHoleRadius, v);
        EXPECT_EQ(v.value<float>(), 9.5f) << c.what;
        // Zero covers two things: the failed Load announces nothing, and neither does the SetValue
        // above.
        EXPECT_EQ(changed, 0) << c.what;
    }
    AppSettings s(program());
    EXPECT_FALSE(s.Load(QString::fromStdString(programDir.file("missing.xml")),
                        SettingPresetName, SettingStageSwitchEnd));
}

TEST_F(SettingsTest, LoadTakesOnlyItsRangeAndToleratesMissingValues)
{
    const std::string path = programDir.file("part.xml");
    // The file mixes settings inside and outside the range asked for. It also holds flags in
    // unusual letter case and a Sharpness without a value.
    writeFileBytes(path, "<?xml version=\"1.0\"?><Settings>"
                         "<setting name=\"PresetName\" value=\"From file\"/>"
                         "<setting name=\"ScreenBkColor\" value=\"00FF00\"/>"
                         "<setting name=\"RemoveTargets\" value=\"TRUE\"/>"
                         "<setting name=\"UseRemeshing\" value=\"False\"/>"
                         "<setting name=\"Sharpness\"/>"
                         "<setting name=\"BasementSides\" value=\"12\"/>"
                         "</Settings>");
    AppSettings s(program());
    int changed = 0;
    changes(s, &changed);
    s.SetValue(SettingSharpness, 3.0f);
    ASSERT_TRUE(s.Load(QString::fromStdString(path), SettingFirstPreset, SettingStageSwitchEnd));
    // Several values were taken over, but one load sends a single signal; the SetValue before it
    // sends none.
    EXPECT_EQ(changed, 1);
    QVariant v;
    s.GetValue(SettingPresetName, v);
    EXPECT_EQ(v.toString(), "") << "the preset name lies outside the range";
    s.GetValue(SettingScreenBkColor, v);
    // The file says 00FF00, but the colour lies outside the preset range, so the default white
    // stays. Entries outside the range are passed over and do not make the load fail.
    EXPECT_EQ(v.toInt(), 0xFFFFFF);
    s.GetValue(SettingRemoveTargets, v);
    EXPECT_EQ(v, QVariant(true));
    s.GetValue(SettingUseFirstStage + SdkRemeshing, v);
    EXPECT_EQ(v, QVariant(false));
    s.GetValue(SettingSharpness, v);
    EXPECT_EQ(v.value<float>(), 3.0f) << "a setting without value keeps its old one";
    s.GetValue(SettingBasementSides, v);
    EXPECT_EQ(v, QVariant(12));

    // The same file read with the view range gives the two values that the first load passed over.
    ASSERT_TRUE(s.Load(QString::fromStdString(path), SettingPresetName, kViewSettingsEnd));
    s.GetValue(SettingPresetName, v);
    EXPECT_EQ(v.toString(), "From file");
    s.GetValue(SettingScreenBkColor, v);
    EXPECT_EQ(v, QVariant(0x00FF00));
}

TEST_F(SettingsTest, DirtyFlagDecidesWhetherASaveAnnouncesChanges)
{
    AppSettings s(program());
    int changed = 0;
    changes(s, &changed);
    const QString path = QString::fromStdString(programDir.file("d.xml"));
    s.SetValue(SettingIsoSurfaceResolution, 1.2f); // same value: not dirty
    ASSERT_TRUE(s.Save(path, SettingPresetName, SettingStageSwitchEnd));
    EXPECT_EQ(changed, 0);
    s.SetValue(SettingIsoSurfaceResolution, 2.5f);
    // A folder that cannot be made (its parent is a file) fails the save and keeps the flag.
    writeFileBytes(programDir.file("blocker"), "x");
    // The parent of the target folder is a regular file, so the folder cannot be created. The next
    // good save must still announce the change from 1.2 to 2.5, which shows that the flag is
    // cleared by success and not by the attempt.
    EXPECT_FALSE(s.Save(QString::fromStdString(programDir.file("blocker/sub/d.xml")),
                        SettingPresetName, SettingStageSwitchEnd));
    EXPECT_EQ(changed, 0);
    ASSERT_TRUE(s.Save(path, SettingPresetName, SettingStageSwitchEnd));
    EXPECT_EQ(changed, 1);
    // Nothing was set since the last good save, so this one succeeds silently and the count stays
    // at 1.
    ASSERT_TRUE(s.Save(path, SettingPresetName, SettingStageSwitchEnd));
    EXPECT_EQ(changed, 1);
}

TEST_F(SettingsTest, PathsPreferAWritableProgramFolder)
{
    AppSettings s(program());
    const QString data = QString::fromStdString(dataFolder);
    // The program folder is writable but holds no settings file yet, and then the data folder is
    // chosen. Being writable is not enough to win; the end of this test adds the missing files.
    EXPECT_EQ(s.GetPath(PathSettingsFile), data + "/Settings.xml");
    EXPECT_EQ(s.GetPath(PathProgramFolder), program());
    EXPECT_EQ(s.GetPath(PathPresetFolder), data + "/preset");
    // The template comes back with its %3 marker still in place, for the caller to fill in.
    EXPECT_EQ(s.GetPath(PathPresetTemplate), data + "/preset/%3.xml");
    EXPECT_EQ(s.GetPath(PathManualFolder), program() + "/manual");
    EXPECT_EQ(s.GetPath(PathManualTemplate), program() + "/manual/%2.pdf");
    // Both shipped paths are empty because the program folder has neither a settings file nor a
    // preset folder.
    EXPECT_EQ(s.GetPath(PathShippedSettingsFile), "");
    EXPECT_EQ(s.GetPath(PathShippedPresetFolder), "");
    // An unknown path number gives an empty string.
    EXPECT_EQ(s.GetPath(PathShippedPresetFolder + 1), "");

    // The save creates the data folder; Init reads the preset name and colours back.
    s.SetValue(SettingPresetName, QString("Saved"));
    s.SetValue(SettingIsoSurfaceResolution, 4.0f);
    // An empty path makes Save use the current settings file, which is the one in the data folder
    // here.
    ASSERT_TRUE(s.Save(QString(), SettingPresetName, SettingStageSwitchEnd));
    EXPECT_FALSE(readFileBytes(dataFolder + "/Settings.xml").empty());
    AppSettings fresh(program());
    EXPECT_TRUE(fresh.Init(nullptr));
    QVariant v;
    fresh.GetValue(SettingPresetName, v);
    EXPECT_EQ(v.toString(), "Saved");
    fresh.GetValue(SettingIsoSurfaceResolution, v);
    EXPECT_EQ(v.value<float>(), 1.2f) << "Init loads only the preset name and the colours";

    // An empty file is enough to move the settings path to the program folder. The same instance
    // gives the new answer, so the choice is made at each call and not kept from construction.
    writeFileBytes(programDir.file("Settings.xml"), "");
    QDir().mkpath(QString::fromStdString(programDir.file("preset")));
    EXPECT_EQ(s.GetPath(PathSettingsFile), program() + "/Settings.xml");
    EXPECT_EQ(s.GetPath(PathPresetFolder), program() + "/preset");
}

// A program folder nobody may write to: chmod for ordinary users, the immutable attribute for
// the super-user (who ignores permission bits).
class ReadOnlyFolder {
public:
    // Removes the write bits first and tries the immutable attribute just when a file can still be
    // created. chattr can fail too, for example on a file system without that attribute, so a test
    // must call probeWritable afterwards and skip if the folder stayed open. The path goes between
    // single quotes in a shell command and must not contain one.
    explicit ReadOnlyFolder(const std::string& path) : path_(path)
    {
        testsupport::runCommand("chmod 555 '" + path_ + "'");
        if (probeWritable())
            immutable_ = testsupport::runCommand("chattr +i '" + path_ + "' 2>/dev/null") == 0;
    }
    // The attribute has to come off first, because an immutable folder refuses the chmod. Without
    // both steps the temporary directory could not be deleted.
    ~ReadOnlyFolder()
    {
        if (immutable_)
            testsupport::runCommand("chattr -i '" + path_ + "'");
        testsupport::runCommand("chmod 755 '" + path_ + "'");
    }
    // Creates a file and removes it again, since permission bits alone would say nothing about
    // what the super-user can do.
    bool probeWritable() const
    {
        QFile f(QString::fromStdString(path_ + "/probe"));
        const bool ok = f.open(QIODevice::WriteOnly);
        if (ok)
            f.remove();
        return ok;
    }

private:
    std::string path_;
    // Set when chattr succeeded, so the destructor undoes that step only if it was done.
    bool immutable_ = false;
};

TEST_F(SettingsTest, ReadOnlyProgramFolderMovesFilesToTheDataFolder)
{
    writeFileBytes(programDir.file("Settings.xml"), "");
    QDir().mkpath(QString::fromStdString(programDir.file("preset")));
    // The contents above must exist before this line. Locking the program folder does not lock
    // folders inside it, so preset gets its own lock. Both objects are destroyed before the
    // fixture, which can then delete its folders.
    ReadOnlyFolder top(programDir.path());
    ReadOnlyFolder presets(programDir.file("preset"));
    if (top.probeWritable() || presets.probeWritable())
        GTEST_SKIP() << "cannot make a folder read-only here";
    AppSettings s(program());
    const QString data = QString::fromStdString(dataFolder);
    EXPECT_EQ(s.GetPath(PathSettingsFile), data + "/Settings.xml");
    EXPECT_EQ(s.GetPath(PathPresetFolder), data + "/preset");
    EXPECT_TRUE(s.Save(QString(), SettingPresetName, SettingStageSwitchEnd));
    // A file that cannot be replaced safely is not written over in place: the save fails and the
    // old bytes stay.
    EXPECT_FALSE(s.Save(QString::fromStdString(programDir.file("Settings.xml")),
                        SettingPresetName, SettingStageSwitchEnd));
    EXPECT_EQ(readFileBytes(programDir.file("Settings.xml")), "");
}

// An installed program: the settings file and the factory presets it ships are read from the
// read-only program folder; what the user saves goes to the data folder and wins from then on.
TEST_F(SettingsTest, ShippedFilesOfAReadOnlyInstallAreReadAndTheUsersOwnWin)
{
    {
        // Writes the shipped files with the class itself while the folder is still writable.
        AppSettings shippedValues(program());
        shippedValues.SetValue(SettingPresetName, QString("Factory"));
        shippedValues.SetValue(SettingFrontSurfaceColor, 0x123456);
        ASSERT_TRUE(shippedValues.Save(QString::fromStdString(programDir.file("Settings.xml")),
                                       SettingPresetName, SettingStageSwitchEnd));
        QDir().mkpath(QString::fromStdString(programDir.file("preset")));
        // Set after Settings.xml was saved, so just the two presets carry 2.5 and the later load
        // can be told apart from Init.
        shippedValues.SetValue(SettingIsoSurfaceResolution, 2.5f);
        ASSERT_TRUE(shippedValues.Save(QString::fromStdString(programDir.file("preset/1Fine.xml")),
                                       SettingFirstPreset, SettingStageSwitchEnd));
        ASSERT_TRUE(shippedValues.Save(QString::fromStdString(programDir.file("preset/2Fast.xml")),
                                       SettingFirstPreset, SettingStageSwitchEnd));
    }
    ReadOnlyFolder top(programDir.path());
    ReadOnlyFolder presets(programDir.file("preset"));
    if (top.probeWritable() || presets.probeWritable())
        GTEST_SKIP() << "cannot make a folder read-only here";

    AppSettings s(program());
    // The files now count as shipped because they exist where the program cannot write.
    EXPECT_EQ(s.GetPath(PathShippedSettingsFile), program() + "/Settings.xml");
    EXPECT_EQ(s.GetPath(PathShippedPresetFolder), program() + "/preset");
    ASSERT_TRUE(s.Init(nullptr));
    QVariant v;
    s.GetValue(SettingPresetName, v);
    EXPECT_EQ(v.toString(), "Factory");
    s.GetValue(SettingFrontSurfaceColor, v);
    EXPECT_EQ(v.toInt(), 0x123456);

    QStringList names = presetNames(s);
    // Sorting keeps the test independent of the order in which presets are listed.
    names.sort();
    EXPECT_EQ(names, QStringList({"1Fine", "2Fast"}));
    EXPECT_EQ(presetFileForReading(s, "1Fine"), program() + "/preset/1Fine.xml");
    ASSERT_TRUE(s.Load(presetFileForReading(s, "1Fine"), SettingFirstPreset, SettingStageSwitchEnd));
    s.GetValue(SettingIsoSurfaceResolution, v);
    EXPECT_EQ(v.value<float>(), 2.5f);

    // The user's changes: saved to the data folder, read from there from now on.
    s.SetValue(SettingFrontSurfaceColor, 0x654321);
    ASSERT_TRUE(s.Save(QString(), SettingPresetName, SettingStageSwitchEnd));
    s.SetValue(SettingIsoSurfaceResolution, 3.5f);
    // The same preset name gives different files for reading and writing: it was just read from
    // the program folder, but a save goes to the data folder.
    const QString userPreset = presetFileForWriting(s, "1Fine");
    EXPECT_EQ(userPreset, QString::fromStdString(dataFolder) + "/preset/1Fine.xml");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(userPreset).absolutePath()));
    ASSERT_TRUE(s.Save(userPreset, SettingFirstPreset, SettingStageSwitchEnd));
    AppSettings again(program());
    ASSERT_TRUE(again.Init(nullptr));
    again.GetValue(SettingFrontSurfaceColor, v);
    EXPECT_EQ(v.toInt(), 0x654321);
    // Both folders now hold a 1Fine and the user's copy is read, while 2Fast still comes from the
    // program folder.
    EXPECT_EQ(presetFileForReading(again, "1Fine"), userPreset);
    EXPECT_EQ(presetFileForReading(again, "2Fast"), program() + "/preset/2Fast.xml");
    // 1Fine exists twice on disk but must appear once in the list.
    names = presetNames(again);
    names.sort();
    EXPECT_EQ(names, QStringList({"1Fine", "2Fast"}));
}

// Characters XML 1.0 cannot hold never reach a file, so a saved file always loads again.
TEST_F(SettingsTest, TextThatXmlCannotHoldIsDroppedWhenSet)
{
    AppSettings s(program());
    // XML 1.0 has no place for the control characters 01 and 1F, for FFFE, or for a surrogate
    // without its partner. Tab, line feed and carriage return are allowed and must stay. The emoji
    // is stored as two surrogates, so the filter has to judge them as a pair and not drop each one
    // alone.
    const QString text = QString("A") + QChar(0x01) + "\tB\n" + QChar(0x1F) + "C\r" + QChar(0xFFFE) + QChar(0xD800) +
                         "D" + QString::fromUcs4(U"\U0001F600");
    ASSERT_TRUE(s.SetValue(SettingPresetName, text));
    QVariant v;
    s.GetValue(SettingPresetName, v);
    // Checked before any file is written, so the filtering happens in SetValue and memory and file
    // agree.
    EXPECT_EQ(v.toString(), QString("A\tB\nC\rD") + QString::fromUcs4(U"\U0001F600"));
    const QString file = QString::fromStdString(programDir.file("x.xml"));
    ASSERT_TRUE(s.Save(file, SettingPresetName, SettingStageSwitchEnd));
    AppSettings back(program());
    ASSERT_TRUE(back.Load(file, SettingPresetName, SettingStageSwitchEnd));
    back.GetValue(SettingPresetName, v);
    // The carriage return survives only if it was written as a character reference, since an XML
    // parser turns a raw one into a line feed.
    EXPECT_EQ(v.toString(), QString("A\tB\nC\rD") + QString::fromUcs4(U"\U0001F600"));
}

TEST(SettingsBridge, AnyKeepsTheStoredTypeAndGettersConvert)
{
    // No settings file can exist under this program folder, and Init is not called, so the values
    // are the defaults plus what is set here.
    AppSettings s(QStringLiteral("/nonexistent"));
    s.SetValue(SettingPresetName, QString("na\xc3\xafve"));
    s.SetValue(SettingSimplificationCoeff, 2.5);           // a double in a float setting
    s.SetValue(SettingSimplificationAbsolute, QVariant(7u));  // unsigned
    s.SetValue(SettingFilteringBySizeType, QByteArray("raw"));
    s.SetValue(SettingRemovePartsSmallerThan, QPoint(1, 2)); // a type the bridge does not know

    // boost::any_cast throws unless the type matches exactly, so these lines check the stored type
    // as well as the value.
    EXPECT_EQ(boost::any_cast<float>(settingToAny(&s, SettingIsoSurfaceResolution)), 1.2f);
    EXPECT_EQ(boost::any_cast<int>(settingToAny(&s, SettingFillHoles)), 1);
    EXPECT_EQ(boost::any_cast<bool>(settingToAny(&s, SettingUseFirstStage)), true);
    EXPECT_EQ(boost::any_cast<double>(settingToAny(&s, SettingSimplificationCoeff)), 2.5);
    EXPECT_EQ(boost::any_cast<unsigned>(settingToAny(&s, SettingSimplificationAbsolute)), 7u);
    EXPECT_EQ(boost::any_cast<std::string>(settingToAny(&s, SettingPresetName)), "na\xc3\xafve");
    EXPECT_EQ(boost::any_cast<std::string>(settingToAny(&s, SettingFilteringBySizeType)), "raw");
    // An empty any stands for everything that has no usable value: an unsupported type, a setting
    // without value, a bad index or a null settings pointer.
    EXPECT_TRUE(settingToAny(&s, SettingRemovePartsSmallerThan).empty());
    EXPECT_TRUE(settingToAny(&s, SettingStageSwitchEnd - 1).empty()); // no value
    EXPECT_TRUE(settingToAny(&s, SettingCount).empty());
    EXPECT_TRUE(settingToAny(nullptr, SettingIsoSurfaceResolution).empty());
    EXPECT_EQ(settingToAny(&s, SettingSimplificationCoeff).type(), typeid(double))
        << "no conversion to the table's kind";

    bool ok = false;
    EXPECT_FLOAT_EQ(getSettingFloat(&s, SettingIsoSurfaceResolution, &ok), 1.2f);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(getSettingDouble(&s, SettingSimplificationCoeff, &ok), 2.5);
    // A point cannot become an int, so the getter returns 0 and clears ok. A stored 0 looks the
    // same, so callers who care must look at ok.
    EXPECT_EQ(getSettingInt(&s, SettingRemovePartsSmallerThan, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(getSettingInt(&s, SettingSimplificationAbsolute, &ok), 7);
    EXPECT_TRUE(ok);
    EXPECT_EQ(getSettingString(&s, SettingPresetName, &ok), "na\xc3\xafve");
    EXPECT_TRUE(ok);
    // A null string counts as no value: the text is empty and ok is false.
    s.SetValue(SettingPresetName, QString());
    EXPECT_EQ(getSettingString(&s, SettingPresetName, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(getSettingDouble(nullptr, SettingIsoSurfaceResolution, &ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(getSettingInt(&s, SettingFreeText + 4, &ok), 0);
    EXPECT_FALSE(ok);
    // The ok argument may be left out.
    EXPECT_EQ(getSettingFloat(&s, SettingIsoSurfaceResolution), 1.2f);
}

} // namespace
