// The settings dialog over a real settings service and real files: the controls show the stored
// values with their conversions, OK writes settings 0-33 into the settings file, the preset
// buttons act on preset files, the dialog follows the processor's busy state, and the project
// file association runs this program's own step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <functional>

#include "panels/SettingsDialog.h"
#include "processing/IAlgorithmProcessor.h"
#include "settings/AppSettings.h"
#include "support/algorithmProcessorStub.h"
#include "support/registryStub.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"

namespace {

// The stage list and the busy flag; nothing runs.
class FakeProcessor : public AlgorithmProcessorSignals, public AlgorithmProcessorStub {
    Q_OBJECT
    Q_INTERFACES(IAlgorithmProcessor)
public:
    // Stage i gets text 11 + i, so stage 0 has text 11 and stage 9 has text 20. The names are
    // fetched once, here; after a change of language they have to be fetched again, as the German
    // test does.
    FakeProcessor()
    {
        for (int i = 0; i < SdkStageCount; ++i)
            stages[i].name = globalTables::text(11 + i);
    }
    // Public so that a test can replace the names.
    StageInfo stages[SdkStageCount];
    AlgorithmProcessorSignals* GetQObject() override { return this; }
    // Codes from 0 to SdkStageCount - 1 give a stage and others give null, which keeps the array
    // access in range.
    const StageInfo* GetStage(int code) override { return code >= 0 && code < SdkStageCount ? &stages[code] : nullptr; }
};

// Opens the dialog over a settings service that lives in a temporary program folder. A test puts
// values in place with keep, opens the dialog and works its controls. It then compares value, the
// service's copy in memory, with stored, a fresh read of the file. The two may differ until OK is
// pressed, and several tests rely on seeing that difference.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry.settings = &settings;
        registry.algorithmProcessor = &processor;
        // The settings file lives in the program folder once it exists there. It names the
        // custom entry as the start-up preset, so the box loads its values.
        settings.SetValue(SettingPresetName, QStringLiteral("Custom"));
        // The arguments 0 and 34 cover settings 0 to 33.
        ASSERT_TRUE(settings.Save(settingsFile(), 0, 34));
        // Makes sure that the service resolves to the file just saved; otherwise dialog and tests
        // would work on different files.
        ASSERT_EQ(settings.GetPath(PathSettingsFile), settingsFile());
        // The preset test saves its preset files here.
        QDir().mkpath(folder() + "/preset");
    }
    QString folder() const { return QString::fromStdString(program.path()); }
    QString settingsFile() const { return folder() + "/Settings.xml"; }
    QString presetFile(const QString& name) const { return folder() + "/preset/" + name + ".xml"; }
    // The dialog starts by loading the start-up preset: values it should show are in the file.
    void keep(int index, const QVariant& v)
    {
        settings.SetValue(index, v);
        ASSERT_TRUE(settings.Save(settingsFile(), 0, 34));
    }
    // Reads the service's copy in memory, which a picked preset changes before OK writes the file.
    QVariant value(int index)
    {
        QVariant v;
        settings.GetValue(index, v);
        return v;
    }
    // Setting `index` as the settings file holds it now.
    QVariant stored(int index, const QString& file = QString())
    {
        // A second service reads the file from scratch, so nothing that the tested service holds
        // in memory can hide a value that was not written.
        AppSettings reader(folder());
        // An EXPECT, because gtest's fatal ASSERT can only be used in functions that return void.
        EXPECT_TRUE(reader.Load(file.isEmpty() ? settingsFile() : file, 0, 34));
        QVariant v;
        reader.GetValue(index, v);
        return v;
    }
    // The dialog is shown without a modal loop, so the test goes on and can click its buttons. It
    // has no parent; the caller owns it.
    std::unique_ptr<SettingsDialog> open()
    {
        auto dialog = std::make_unique<SettingsDialog>(&registry, nullptr);
        dialog->show();
        return dialog;
    }

    // Must stay above settings, whose initialiser uses its path. It is also destroyed last, after
    // the service that works in it.
    testsupport::TempDir program;
    AppSettings settings{QString::fromStdString(program.path())};
    FakeProcessor processor;
    // Holds plain pointers to settings and processor, so it is declared after them and destroyed
    // before them.
    RegistryStub registry;
};

// A stored value, what the control shows, and what OK writes back.
struct Conversion {
    int index;
    QVariant storedValue;
    // Returns the control's value as a variant, so that one table can hold spin boxes, sliders and
    // combo boxes.
    std::function<QVariant(Ui_SettingsDialog&)> shown;
    QVariant expectShown;
    // Compared as a number with a tolerance of 1e-4, since values such as 100 / 60 have no exact
    // form.
    QVariant expectWritten;
};

TEST_F(SettingsDialogTest, ControlsShowTheStoredValuesConvertedAndOkWritesThemBack)
{
    using U = Ui_SettingsDialog;
    const auto coefficient = [](U& ui) { return QVariant(ui.spinBoxSimplificationCoeff->value()); };
    const auto sharpness = [](U& ui) { return QVariant(ui.sliderSharpness->value()); };
    const auto resolution = [](U& ui) { return QVariant(ui.spinBoxIsoSurfaceResolution->value()); };
    const auto fillHoles = [](U& ui) { return QVariant(ui.comboBoxFillHoles->currentIndex()); };
    // A coefficient c is shown as the percentage 100 / c: 1.667 gives 59.99, shown as 60 and
    // written back as 100 / 60 = 1.6667. Sharpness has two slider steps per unit: 0.7 gives 1.4,
    // shown as 1 and written back as 0.5. Values outside a control's range end up at its nearest
    // limit, so a resolution of 25 becomes 20, and fill-hole choices 5 and -1 become 2 and 0.
    const Conversion cases[] = {
        {SettingSimplificationCoeff, 1.667f, coefficient, 60, 100.f / 60.f},
        {SettingSimplificationCoeff, 10.f, coefficient, 10, 10.f},
        {SettingSimplificationCoeff, 1.f, coefficient, 100, 1.f},
        // a coefficient of 0 divides nothing: the default's percentage, stored back soundly
        {SettingSimplificationCoeff, 0.f, coefficient, 60, 100.f / 60.f},
        {SettingSimplificationCoeff, -3.f, coefficient, 60, 100.f / 60.f},
        {SettingSharpness, 1.f, sharpness, 2, 1.f},
        {SettingSharpness, 0.7f, sharpness, 1, 0.5f},
        {SettingSharpness, 5.f, sharpness, 10, 5.f},
        {SettingSharpness, 0.f, sharpness, 0, 0.f},
        {SettingIsoSurfaceResolution, 25.f, resolution, 20.0, 20.0},
        {SettingFillHoles, 5, fillHoles, 2, 2},
        {SettingFillHoles, -1, fillHoles, 0, 0},
    };
    for (const Conversion& c : cases) {
        keep(c.index, c.storedValue);
        auto dialog = open();
        EXPECT_EQ(c.shown(dialog->widgets()), c.expectShown) << c.index << " " << c.storedValue.toString().toStdString();
        // OK writes the whole file even though nothing was edited, so a rounded or limited value
        // replaces the stored one.
        dialog->widgets().pbApply->click();
        EXPECT_NEAR(stored(c.index).toDouble(), c.expectWritten.toDouble(), 1e-4)
            << c.index << " " << c.storedValue.toString().toStdString();
        // Puts the default back, so the next case does not start from this one's value.
        QVariant def;
        settings.GetDefaultValue(c.index, def);
        keep(c.index, def);
    }
}

TEST_F(SettingsDialogTest, OkWritesTheWholeFileWithColoursPresetNameAndStageSwitches)
{
    // Zero stands for no absolute limit, as the unchecked box below shows.
    keep(SettingSimplificationAbsolute, 0);
    keep(SettingFilteringBySizeType, 1);
    keep(SettingUseFirstStage + 0, false); // not shown: back to its default on OK
    keep(SettingUseFirstStage + 9, true);  // not shown either
    keep(SettingUseFirstStage + 8, true);  // floor detection, shown
    keep(SettingFrontSurfaceColor, 0x123456);
    auto dialog = open();
    Ui_SettingsDialog& ui = dialog->widgets();

    // The box offers 400000 instead of the stored 0, while the check box beside it stays off.
    EXPECT_EQ(ui.spinBoxSimplificationAbsolute->value(), 400000);
    EXPECT_FALSE(ui.checkAbsolute->isChecked());
    // isVisibleTo asks whether the control would show inside the dialog, whatever the state of the
    // window itself. The absolute and the percentage box take turns here.
    EXPECT_FALSE(ui.spinBoxSimplificationAbsolute->isVisibleTo(dialog.get()));
    EXPECT_TRUE(ui.spinBoxSimplificationCoeff->isVisibleTo(dialog.get()));
    EXPECT_TRUE(ui.radioRemoveLess->isChecked());
    EXPECT_TRUE(ui.spinBoxRemoveLessCount->isEnabled());
    EXPECT_TRUE(ui.gpFloor->isChecked());
    EXPECT_EQ(ui.labelFrontColor->styleSheet(), QStringLiteral("background: #123456"));
    EXPECT_EQ(ui.gpFinalization->title(), QStringLiteral("Finalizing Mesh"));
    EXPECT_EQ(ui.gpBasement->title(), QStringLiteral("Basement Creation"));

    // fill holes "None": the radius becomes 1.5 x the resolution whatever its box shows
    ui.spinBoxIsoSurfaceResolution->setValue(1.2);
    ui.comboBoxFillHoles->setCurrentIndex(2);
    EXPECT_FALSE(ui.spinBoxMaxHoleRadius->isEnabled());
    EXPECT_FALSE(ui.labelMaxHoleRadius->isEnabled());
    // Goes to another choice and back, to show that the radius box follows the choice in both
    // directions.
    ui.comboBoxFillHoles->setCurrentIndex(1);
    EXPECT_TRUE(ui.spinBoxMaxHoleRadius->isEnabled());
    ui.comboBoxFillHoles->setCurrentIndex(2);
    // The box is disabled, but code can still set it. The 77 must not reach the file; the expected
    // radius is 1.5 x 1.2 = 1.8.
    ui.spinBoxMaxHoleRadius->setValue(77);
    ui.radioLeaveBiggest->setChecked(true);
    ui.checkAbsolute->setChecked(true);
    EXPECT_TRUE(ui.spinBoxSimplificationAbsolute->isVisibleTo(dialog.get()));
    ui.spinBoxSimplificationAbsolute->setValue(250000);

    // Set up before the click, because the click does not return until the colour dialog is
    // closed.
    testsupport::NextModal<QColorDialog> picker([](QColorDialog* colours) {
        colours->setCurrentColor(QColor(10, 20, 30));
        colours->accept();
    });
    ui.pbChooseBackSurfaceColor->click();
    // 10, 20 and 30 are 0a, 14 and 1e in hexadecimal.
    EXPECT_EQ(ui.labelBackColor->styleSheet(), QStringLiteral("background: #0a141e"));
    // The mask keeps the 24 bits of red, green and blue, so a possible alpha byte does not matter.
    EXPECT_EQ(value(SettingBackSurfaceColor).toInt() & 0xFFFFFF, 0x104B79) << "nothing reaches the settings before OK";

    ui.pbApply->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_NEAR(stored(SettingMaxHoleRadius).toDouble(), 1.8, 1e-4);
    EXPECT_EQ(stored(SettingFillHoles).toInt(), 2);
    EXPECT_EQ(stored(SettingSimplificationAbsolute).toInt(), 250000);
    // The stored 1 stood for "remove less"; choosing "leave biggest" turns it into 0.
    EXPECT_EQ(stored(SettingFilteringBySizeType).toInt(), 0);
    EXPECT_EQ(stored(SettingBackSurfaceColor).toInt(), 0x0A141E);
    EXPECT_EQ(stored(SettingFrontSurfaceColor).toInt(), 0x123456);
    EXPECT_EQ(stored(SettingPresetName).toString(), QStringLiteral("Custom"));
    // Stages 0 and 9 were stored as false and true and come back as their defaults, true and
    // false. Stage 8 has a group box in the dialog and keeps its stored true.
    EXPECT_TRUE(stored(SettingUseFirstStage + 0).toBool());
    EXPECT_FALSE(stored(SettingUseFirstStage + 9).toBool());
    EXPECT_TRUE(stored(SettingUseFirstStage + 8).toBool());
    // every setting 0-33 with a name is in the file
    const QString text = QString::fromStdString(testsupport::readFileBytes(settingsFile().toStdString()));
    const QString* keys = settings.GetKeyNames();
    // Settings without a key name have no entry to look for and are skipped.
    for (int i = 0; i < 34; ++i)
        if (!keys[i].isEmpty()) {
            EXPECT_TRUE(text.contains(QStringLiteral("name=\"%1\"").arg(keys[i]))) << i;
        }
}

TEST_F(SettingsDialogTest, PresetButtonsSaveDeleteAndCancelKeepsThePickedPreset)
{
    auto dialog = open();
    Ui_SettingsDialog& ui = dialog->widgets();
    // The custom entry is selected at the start. It is not a preset file, so there is nothing to
    // delete or save under its name.
    EXPECT_FALSE(ui.pbPresetDelete->isEnabled());
    EXPECT_FALSE(ui.pbPresetSave->isEnabled());
    EXPECT_TRUE(ui.pbPresetDefault->isEnabled()) << "the custom entry has its defaults";

    // Blanks at the ends are dropped and runs inside shrink to one, so this name becomes "Quick
    // one" when New is pressed.
    ui.cbPreset->lineEdit()->setText(QStringLiteral("  Quick   one "));
    EXPECT_TRUE(ui.pbPresetSave->isEnabled());
    ui.pbPresetNew->click();
    EXPECT_EQ(ui.cbPreset->currentText(), QStringLiteral("Quick one"));
    // The name becomes part of a file name, and a slash would point into another folder, so Save
    // is switched off.
    ui.cbPreset->lineEdit()->setText(QStringLiteral("a/b"));
    EXPECT_FALSE(ui.pbPresetSave->isEnabled());

    ui.cbPreset->lineEdit()->setText(QStringLiteral("Quick"));
    ui.spinBoxIsoSurfaceResolution->setValue(3.5);
    ui.pbPresetSave->click();
    ASSERT_TRUE(QFile::exists(presetFile("Quick")));
    // Reads the preset file itself, not the settings file.
    EXPECT_NEAR(stored(SettingIsoSurfaceResolution, presetFile("Quick")).toDouble(), 3.5, 1e-4);
    EXPECT_EQ(ui.cbPreset->currentText(), QStringLiteral("Quick"));
    EXPECT_TRUE(ui.pbPresetDelete->isEnabled());

    // Cancel after picking: the pick is loaded and named, the settings file stays as it was
    const std::string before = testsupport::readFileBytes(settingsFile().toStdString());
    // "Quick" is current already, and a combo box reports nothing when its index stays the same.
    // Going to the custom entry first makes the next line a real pick.
    ui.cbPreset->setCurrentIndex(0);
    ui.cbPreset->setCurrentIndex(1);
    // Picking takes effect in the service at once, before OK or Cancel.
    EXPECT_EQ(value(SettingPresetName).toString(), QStringLiteral("Quick"));
    ui.pbCancel->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(testsupport::readFileBytes(settingsFile().toStdString()), before);

    // deleting asks first; No keeps the file
    auto again = open();
    Ui_SettingsDialog& ui2 = again->widgets();
    ASSERT_EQ(ui2.cbPreset->currentText(), QStringLiteral("Quick"));
    QString question;
    testsupport::NextModal<QMessageBox> no([&question](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::No)->click();
    });
    ui2.pbPresetDelete->click();
    EXPECT_EQ(question, QStringLiteral("Are you sure you want to delete preset \"Quick\"?"));
    EXPECT_TRUE(QFile::exists(presetFile("Quick")));
    // The first handler was used up by the first question, so the second click needs one of its
    // own.
    testsupport::NextModal<QMessageBox> yes([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    ui2.pbPresetDelete->click();
    EXPECT_FALSE(QFile::exists(presetFile("Quick")));
    // With its file gone, the preset gives way to the custom entry in row 0.
    EXPECT_EQ(ui2.cbPreset->currentIndex(), 0);
}

TEST_F(SettingsDialogTest, DefaultThenOkWritesTheDefaultsAsTheCustomPreset)
{
    // Three values that differ from the defaults 1.2, 2 and white expected below, so that Default
    // has something to change.
    keep(SettingIsoSurfaceResolution, 4.f);
    keep(SettingTextureSize, 0);
    keep(SettingScreenBkColor, 0x000000);
    auto dialog = open();
    Ui_SettingsDialog& ui = dialog->widgets();
    EXPECT_EQ(ui.comboBoxTextureSize->currentIndex(), 0);
    // Default changes the controls at once, which is checked first; the file is looked at after
    // OK.
    ui.pbDefault->click();
    EXPECT_EQ(ui.comboBoxTextureSize->currentIndex(), 2);
    EXPECT_EQ(ui.labelScreenBkColor->styleSheet(), QStringLiteral("background: #ffffff"));
    ui.pbApply->click();
    EXPECT_NEAR(stored(SettingIsoSurfaceResolution).toDouble(), 1.2, 1e-4);
    EXPECT_EQ(stored(SettingTextureSize).toInt(), 2);
    EXPECT_EQ(stored(SettingScreenBkColor).toInt(), 0xFFFFFF);
}

TEST_F(SettingsDialogTest, ProcessingMayNotBeChangedWhileItRuns)
{
    // Set before the dialog opens, so the dialog has to ask for the state itself and cannot wait
    // for a signal.
    processor.busy = true;
    auto dialog = open();
    Ui_SettingsDialog& ui = dialog->widgets();
    EXPECT_FALSE(ui.wProcessing->isEnabled());
    EXPECT_FALSE(ui.gbPreset->isEnabled());
    EXPECT_FALSE(ui.pbApply->isEnabled());
    // Cancel and the rendering page stay usable, as only the processing settings and what saves
    // them are locked.
    EXPECT_TRUE(ui.pbCancel->isEnabled());
    EXPECT_TRUE(ui.tabRendering->isEnabled());
    processor.busy = false;
    emit processor.StatusChanged();
    EXPECT_FALSE(ui.pbApply->isEnabled()) << "the busy flag arrives queued";
    // Runs the event loop once, which delivers the queued change to the dialog.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui.wProcessing->isEnabled());
    EXPECT_TRUE(ui.gbPreset->isEnabled());
    EXPECT_TRUE(ui.pbApply->isEnabled());
}

// The association is this program's own "--associate" step, with the path as a program name and
// an argument list: a path with quotes and blanks cannot change what runs.
TEST_F(SettingsDialogTest, AssociateRunsTheProgramsOwnStepUnelevated)
{
    // An apostrophe, a blank and double quotes in one path: put together into a command line, it
    // would be split or misread.
    const QString script = folder() + "/it's a \"program\"";
    const QString out = folder() + "/arguments.txt";
    // printf repeats its format for every argument, so the output has one "|" per argument.
    // "--associate|" therefore proves that exactly one argument arrived.
    testsupport::writeFileBytes(script.toStdString(),
                                "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out.toStdString() + "'\n");
    // The script is started directly as a program and needs the execute permission for that.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto dialog = open();
    dialog->setAssociationProgram(script);
    QPushButton* button = dialog->widgets().pFileAssociate;
    button->click();
    // The button is off right after the click, so the step cannot be started twice while it runs.
    EXPECT_FALSE(button->isEnabled());
    // Waits up to 200 x 20 ms, about 4 seconds, and stops as soon as the file exists.
    for (int i = 0; i < 200 && !QFile::exists(out); ++i)
        QTest::qWait(20);
    // The shell creates the output file before printf fills it, so its existence alone does not
    // mean that the text is there.
    QTest::qWait(50);
    EXPECT_EQ(testsupport::readFileBytes(out.toStdString()), "--associate|");
    // The button comes back when the dialog learns that the program has ended. qWait keeps the
    // event loop running so that this news can arrive.
    for (int i = 0; i < 100 && !button->isEnabled(); ++i)
        QTest::qWait(20);
    EXPECT_TRUE(button->isEnabled());
}


// The dialog opens at its usual 600 x 690 and grows where its texts need more: every label and
// button shows its whole text, in English and in German, on both pages.
TEST_F(SettingsDialogTest, EveryTextFitsInEnglishAndGerman)
{
    QTranslator german;
    ASSERT_TRUE(german.load(QCoreApplication::applicationDirPath() + QStringLiteral("/locale/de.qm")));
    // English has to come first, because the translator stays installed from the second pass to
    // the end of the test.
    for (const bool inGerman : {false, true}) {
        if (inGerman)
            QCoreApplication::installTranslator(&german);
        // The names were fetched when the processor was built, before any translator was
        // installed, so each pass fetches them again before it opens its dialog.
        for (int i = 0; i < SdkStageCount; ++i)
            processor.stages[i].name = globalTables::text(11 + i);
        auto dialog = open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_GE(dialog->width(), 600);
        EXPECT_GE(dialog->height(), 690);
        if (!inGerman) {
            // The grown size reaches the window after its first exposure on a busy machine.
            for (int i = 0; i < 100 && dialog->size() != QSize(600, 690).expandedTo(dialog->minimumSizeHint()); ++i)
                QTest::qWait(20);
            // expandedTo takes the larger value in each direction: a hint of 640 x 500, for
            // example, would give 640 x 690.
            EXPECT_EQ(dialog->size(), QSize(600, 690).expandedTo(dialog->minimumSizeHint()));
        } else {
            // Proves that the translation is in use; otherwise this pass would measure the English
            // texts again.
            EXPECT_EQ(dialog->widgets().label_7->text(), QStringLiteral("Aufl\u00f6sung:"));
        }
        for (int page = 0; page < dialog->widgets().tabSettings->count(); ++page) {
            // Widgets on a hidden page are not visible and would all be skipped, so each page is
            // brought to the front and laid out before it is measured.
            dialog->widgets().tabSettings->setCurrentIndex(page);
            QCoreApplication::processEvents();
            QWidget* shown = dialog->widgets().tabSettings->widget(page);
            int checked = 0;
            for (QWidget* w : shown->findChildren<QWidget*>()) {
                auto* label = qobject_cast<QLabel*>(w);
                auto* button = qobject_cast<QAbstractButton*>(w);
                // Check boxes and radio buttons count as buttons too. Other widgets get an empty
                // text and are skipped below.
                const QString text = label ? label->text() : button ? button->text() : QString();
                // fixed-size tool buttons ("...") and wrapping labels cannot be cut
                if (text.isEmpty() || !w->isVisible() || (label && label->wordWrap()) ||
                    w->maximumWidth() < QWIDGETSIZE_MAX)
                    continue;
                ++checked;
                // The size hint is the width that the text asks for, so a narrower widget would
                // cut it.
                EXPECT_GE(w->width(), w->sizeHint().width())
                    << (inGerman ? "German: " : "English: ") << text.toStdString();
            }
            // Guards against a loop that skips everything and so passes without measuring: more
            // than 20 texts on the first page, more than 3 on the others.
            EXPECT_GT(checked, page == 0 ? 20 : 3);
        }
        // the page below its title: the groups' titles fit as well
        dialog->widgets().tabSettings->setCurrentIndex(0);
        QCoreApplication::processEvents();
        for (QGroupBox* group : dialog->findChildren<QGroupBox*>()) {
            if (!group->isVisible())
                continue;
            EXPECT_GE(group->width(), group->minimumSizeHint().width()) << group->title().toStdString();
        }
    }
    // The translator applies to the whole application; later tests expect English texts.
    QCoreApplication::removeTranslator(&german);
}

} // namespace

#include "settingsDialog_test.moc"
