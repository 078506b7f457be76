// The processing presets box over real preset files: listing order and bold factory entries,
// loading, the user's copy of a factory preset, restoring, deleting and saving.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "settings/AppSettings.h"
#include "support/registryStub.h"
#include "support/testSupport.h"
#include "window/PresetComboBox.h"

namespace {

class PresetBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(folder());
        registry.settings = &settings;
    }
    QString folder() const { return QString::fromStdString(program.path()) + QStringLiteral("/preset"); }
    QString file(const QString& name) const { return folder() + QLatin1Char('/') + name + QStringLiteral(".xml"); }
    // A preset file whose resolution (setting 5) tells which file was loaded.
    void writePreset(const QString& name, float resolution)
    {
        AppSettings values(QString::fromStdString(program.path()));
        values.SetValue(SettingIsoSurfaceResolution, resolution);
        ASSERT_TRUE(values.Save(file(name), 5, 34));
    }
    float resolution()
    {
        QVariant value;
        settings.GetValue(SettingIsoSurfaceResolution, value);
        return value.toFloat();
    }
    QString presetName()
    {
        QVariant value;
        settings.GetValue(SettingPresetName, value);
        return value.toString();
    }
    static QStringList entries(const QComboBox& box)
    {
        QStringList out;
        for (int i = 0; i < box.count(); ++i)
            out << box.itemText(i) + (box.itemData(i, Qt::FontRole).value<QFont>().weight() == 75 ? "*" : "");
        return out;
    }
    std::unique_ptr<PresetComboBox> makeBox(bool editable = false)
    {
        auto box = std::make_unique<PresetComboBox>();
        box->setEditable(editable);
        box->init(&registry);
        return box;
    }

    testsupport::TempDir program;
    AppSettings settings{QString::fromStdString(program.path())};
    RegistryStub registry;
};

TEST_F(PresetBoxTest, ListsCustomThenFactoryPresetsInNumericOrderThenTheUsers)
{
    QDir(folder()).removeRecursively();
    EXPECT_EQ(entries(*makeBox()), QStringList{"Custom*"}) << "no preset folder";
    QDir().mkpath(folder());
    EXPECT_EQ(entries(*makeBox()), QStringList{"Custom*"}) << "an empty one";

    writePreset(".2.Beta", 2.f);
    writePreset(".10.Alpha", 3.f);
    writePreset("mine", 4.f);
    testsupport::writeFileBytes((folder() + "/notes.txt").toStdString(), "not a preset");
    auto box = makeBox();
    EXPECT_EQ(entries(*box), (QStringList{"Custom*", "Beta*", "Alpha*", "mine"}));
    EXPECT_EQ(box->factoryNames(), (QStringList{"Beta", "Alpha"}));

    // picking loads the file and names it in setting 0
    QSignalSpy changed(box.get(), &PresetComboBox::presetChanged);
    box->setCurrentIndex(2);
    EXPECT_FLOAT_EQ(resolution(), 3.f);
    EXPECT_EQ(presetName(), QStringLiteral("Alpha"));
    EXPECT_EQ(changed.count(), 1);

    // a rebuild keeps the position, not the name; past the end it takes the last entry
    box->setCurrentIndex(3);
    QFile::remove(file(".2.Beta"));
    box->refreshList();
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_EQ(box->currentText(), QStringLiteral("mine"));
}

TEST_F(PresetBoxTest, TheUsersCopyOfAFactoryPresetWinsUntilTheFactoryValuesAreRestored)
{
    writePreset(".1.Fine", 2.f);
    writePreset("Fine", 7.f);
    auto box = makeBox();
    EXPECT_EQ(entries(*box), (QStringList{"Custom*", "Fine*"}));
    box->setCurrentIndex(1);
    EXPECT_FLOAT_EQ(resolution(), 7.f);
    EXPECT_TRUE(box->canRestoreDefault());

    QSignalSpy changed(box.get(), &PresetComboBox::presetChanged);
    box->loadFactoryPreset();
    EXPECT_FALSE(QFile::exists(file("Fine")));
    EXPECT_TRUE(QFile::exists(file(".1.Fine")));
    EXPECT_FLOAT_EQ(resolution(), 2.f);
    EXPECT_FALSE(box->canRestoreDefault());
    EXPECT_EQ(changed.count(), 1);

    // deleting the factory entry removes its files for good
    writePreset("Fine", 7.f);
    box->refreshList();
    box->deletePreset();
    EXPECT_FALSE(QFile::exists(file("Fine")));
    EXPECT_FALSE(QFile::exists(file(".1.Fine")));
    EXPECT_EQ(entries(*box), QStringList{"Custom*"});
    box->refreshList();
    EXPECT_EQ(entries(*box), QStringList{"Custom*"});
    EXPECT_EQ(presetName(), QStringLiteral("Custom"));
}

TEST_F(PresetBoxTest, SavingTakesTheTypedNameAndNeverTheCustomEntry)
{
    writePreset("Fine", 7.f);
    auto box = makeBox(true);
    settings.SetValue(SettingIsoSurfaceResolution, 9.5f);
    box->setEditText(QStringLiteral("fine"));
    box->savePreset();
    EXPECT_FALSE(QFile::exists(file("Fine")));
    ASSERT_TRUE(QFile::exists(file("fine")));
    EXPECT_EQ(entries(*box), (QStringList{"Custom*", "fine"}));
    EXPECT_EQ(box->currentIndex(), 1);
    AppSettings reader(QString::fromStdString(program.path()));
    ASSERT_TRUE(reader.Load(file("fine"), 5, 34));
    QVariant stored;
    reader.GetValue(SettingIsoSurfaceResolution, stored);
    EXPECT_FLOAT_EQ(stored.toFloat(), 9.5f);

    for (const char* text : {"custom", "CUSTOM"}) {
        box->setEditText(QLatin1String(text));
        box->savePreset();
        EXPECT_FALSE(QFile::exists(file(QLatin1String(text))));
    }
    box->setEditText(QStringLiteral("New one"));
    box->savePreset();
    EXPECT_TRUE(QFile::exists(file("New one")));
    EXPECT_EQ(box->currentText(), QStringLiteral("New one"));
    EXPECT_EQ(presetName(), QStringLiteral("New one"));
}

// Preset files are named by replacing the name placeholder only: a "%1" in the folder's own
// name stays what it is.
TEST_F(PresetBoxTest, SavingAndDeletingStayInAFolderWhoseNameHoldsAPercentSign)
{
    const QString odd = QString::fromStdString(program.path()) + QStringLiteral("/50%1 off");
    ASSERT_TRUE(QDir().mkpath(odd + QStringLiteral("/preset")));
    AppSettings oddSettings(odd);
    registry.settings = &oddSettings;
    auto box = makeBox(true);
    box->setEditText(QStringLiteral("mine"));
    box->savePreset();
    const QString saved = odd + QStringLiteral("/preset/mine.xml");
    EXPECT_TRUE(QFile::exists(saved));
    EXPECT_EQ(box->currentPresetName(), QStringLiteral("mine"));
    box->deletePreset();
    EXPECT_FALSE(QFile::exists(saved));
}

TEST_F(PresetBoxTest, ValidNames)
{
    auto box = makeBox();
    const std::pair<const char*, bool> cases[] = {
        {"", false}, {"a/b", false}, {"x?", false}, {"a\\b", false}, {"a:b", false}, {"a*b", false},
        {"a\"b", false}, {"a<b", false}, {"a>b", false}, {"a|b", false}, {"custom", false}, {"Custom", false},
        {" spaced name ", true}, {"Fine", true},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(box->isValidPresetName(QLatin1String(text)), valid) << text;
}

TEST_F(PresetBoxTest, StartUpLoadsTheStoredPresetOrOnlyTheDefaults)
{
    writePreset("mine", 4.f);
    // the custom values of the settings file
    settings.SetValue(SettingIsoSurfaceResolution, 6.f);
    ASSERT_TRUE(settings.Save(QString(), 0, 34));

    settings.SetValue(SettingPresetName, QStringLiteral("MINE"));
    auto box = makeBox();
    EXPECT_EQ(box->currentIndex(), 1) << "letter case does not matter";
    EXPECT_FLOAT_EQ(resolution(), 4.f);

    settings.SetValue(SettingPresetName, QStringLiteral("Custom"));
    box->loadStartupPreset();
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_FLOAT_EQ(resolution(), 6.f) << "the custom entry is the settings file";

    settings.SetValue(SettingPresetName, QStringLiteral("gone"));
    QSignalSpy changed(box.get(), &PresetComboBox::presetChanged);
    box->loadStartupPreset();
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_FLOAT_EQ(resolution(), 1.2f) << "an unknown name loads only the defaults";
    EXPECT_EQ(presetName(), QStringLiteral("gone")) << "setting 0 is not written";
    EXPECT_EQ(changed.count(), 0);
}

} // namespace
