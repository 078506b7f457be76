// Language switching with the German translation the build installs beside the program: the
// stored "Language" value, the default locale's fallback to its language, the Language menu, and
// the retranslation of the window, the tools dock and an open texture adjustment dialog.
#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include "panels/RunAlgorithmsDlg.h"
#include "panels/SelectScansModel.h"
#include "panels/SettingsDialog.h"
#include "panels/TextureAdjustDialog.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/GlobalTables.h"
#include "support/syntheticProject.h"
#include "support/widgetTests.h"
#include "window/PresetComboBox.h"
#include "window/ToolsDockWidget.h"
#include "windowFixture.h"

namespace {

QString localeFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/locale");
}

// The tests of this program run side by side, each in a process of its own, and read the one
// locale folder beside it. A test that adds translation files there holds the folder alone while
// they exist; the others share it, so that no window of theirs lists a language of another test.
class LocaleFolderLock {
public:
    LocaleFolderLock()
        : fd_(::open(QString(QCoreApplication::applicationDirPath() + QStringLiteral("/locale-folder.lock")).toLocal8Bit().constData(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        take(LOCK_SH);
    }
    ~LocaleFolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LocaleFolderLock(const LocaleFolderLock&) = delete;
    LocaleFolderLock& operator=(const LocaleFolderLock&) = delete;
    void take(int how)
    {
        if (fd_ >= 0)
            while (::flock(fd_, how) != 0 && errno == EINTR) {
            }
    }

private:
    int fd_;
};

// Translation files placed beside the program for one test, removed again afterwards.
class ExtraTranslations {
public:
    ExtraTranslations(LocaleFolderLock& lock, const QStringList& names) : lock_(lock)
    {
        lock_.take(LOCK_EX);
        for (const QString& name : names) {
            const QString path = localeFolder() + QLatin1Char('/') + name + QStringLiteral(".qm");
            if (QFile::copy(localeFolder() + QStringLiteral("/de.qm"), path))
                files_ << path;
        }
    }
    ~ExtraTranslations()
    {
        for (const QString& path : files_)
            QFile::remove(path);
        lock_.take(LOCK_SH);
    }

private:
    LocaleFolderLock& lock_;
    QStringList files_;
};

// The texts a user sees in a window or dialog, keyed by where they show (the chain of object
// names, or class names and positions), so that two languages can be compared place by place.
using Texts = QMap<QString, QString>;

QString placeOf(const QObject* object, const QObject* root)
{
    QStringList parts;
    for (const QObject* o = object; o && o != root; o = o->parent()) {
        QString name = o->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) {
            name = QString::fromLatin1(o->metaObject()->className());
            if (o->parent())
                name += QLatin1Char('#') + QString::number(o->parent()->children().indexOf(const_cast<QObject*>(o)));
        }
        parts.prepend(name);
    }
    return parts.join(QLatin1Char('/'));
}

Texts shownTexts(QWidget* root)
{
    Texts texts;
    const auto add = [&](const QObject* o, const QString& what, const QString& text) {
        if (!text.trimmed().isEmpty())
            texts.insert(placeOf(o, root) + QLatin1Char(':') + what, text);
    };
    add(root, QStringLiteral("title"), root->windowTitle());
    for (QObject* o : root->findChildren<QObject*>()) {
        if (auto* a = qobject_cast<QAction*>(o)) {
            if (!a->isSeparator()) {
                add(a, QStringLiteral("text"), a->text());
                add(a, QStringLiteral("tip"), a->toolTip());
            }
            continue;
        }
        auto* w = qobject_cast<QWidget*>(o);
        if (!w)
            continue;
        add(w, QStringLiteral("tip"), w->toolTip());
        if (auto* menu = qobject_cast<QMenu*>(w))
            add(w, QStringLiteral("title"), menu->title());
        else if (qobject_cast<QDockWidget*>(w))
            add(w, QStringLiteral("title"), w->windowTitle());
        else if (auto* label = qobject_cast<QLabel*>(w))
            add(w, QStringLiteral("text"), label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(w, QStringLiteral("text"), button->text());
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            add(w, QStringLiteral("title"), group->title());
        else if (auto* spin = qobject_cast<QSpinBox*>(w))
            add(w, QStringLiteral("suffix"), spin->suffix());
        else if (auto* spin = qobject_cast<QDoubleSpinBox*>(w))
            add(w, QStringLiteral("suffix"), spin->suffix());
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(w, QStringLiteral("tab%1").arg(i), tabs->tabText(i));
        if (auto* box = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < box->count(); ++i)
                add(w, QStringLiteral("item%1").arg(i), box->itemText(i));
        if (auto* header = qobject_cast<QHeaderView*>(w); header && header->model())
            for (int i = 0; i < header->count(); ++i)
                add(w, QStringLiteral("section%1").arg(i),
                    header->model()->headerData(i, header->orientation()).toString());
    }
    return texts;
}

// The names of the languages in English and in themselves, as capitals begin them in a menu.
QStringList languageNames()
{
    QStringList names;
    for (int language = QLocale::C + 1; language <= QLocale::LastLanguage; ++language) {
        const auto which = static_cast<QLocale::Language>(language);
        const QString native = QLocale(which).nativeLanguageName();
        names << QLocale::languageToString(which) << native.left(1).toUpper() + native.mid(1);
    }
    return names;
}

// The places whose German text is still the English one. Some words are the same in both
// languages; names (the program's, a file's, the languages'), units, numbers and the status
// line's messages of the moment do not count.
QStringList stillEnglish(const Texts& english, const Texts& german)
{
    static const QStringList same = QStringList{"OK", "Name", "Name:", "Radius:", "Start", "Scanner"} + languageNames();
    static const QRegularExpression names(QStringLiteral("Vexlar|Tessik|Sample|cube\\.obj|\\bmm\\b|\\d+x\\d+"));
    static const QRegularExpression letter(QStringLiteral("[A-Za-z]"));
    QStringList left;
    for (auto it = german.begin(); it != german.end(); ++it) {
        const QString& text = it.value();
        if (english.value(it.key()) == text && QString(text).remove(names).contains(letter) &&
            !same.contains(text.trimmed()))
            left << it.key() + QStringLiteral(" = ") + text;
    }
    return left;
}

// The texts of a model's rows (every level), keyed by their row path.
Texts rowTexts(const QAbstractItemModel* model, const QModelIndex& parent = QModelIndex(),
               const QString& place = QStringLiteral("row"))
{
    Texts texts;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex at = model->index(row, 0, parent);
        const QString here = place + QLatin1Char('/') + QString::number(row);
        texts.insert(here, at.data().toString());
        const Texts below = rowTexts(model, at, here);
        for (auto it = below.begin(); it != below.end(); ++it)
            texts.insert(it.key(), it.value());
    }
    return texts;
}

// Whether the box's current text shows whole in its field.
bool showsWhole(const QComboBox* box)
{
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    option.currentText = box->currentText();
    option.subControls = QStyle::SC_All;
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    return box->fontMetrics().horizontalAdvance(box->currentText()) + 2 <= field.width();
}

class LanguageTest : public WindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(localeFolder() + QStringLiteral("/de.qm"))) << "the build installs de.qm";
        localeLock = std::make_unique<LocaleFolderLock>();
        WindowFixture::SetUp();
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        QLocale::setDefault(QLocale::c());
        localeLock.reset();
    }
    std::unique_ptr<LocaleFolderLock> localeLock;
    QString stored() { return QSettings().value(QStringLiteral("Language")).toString(); }
    Ui_mirvan3d& ui() { return window->widgets(); }
    // The Language menu as it shows when opened: its entries' texts, "-" for a separator.
    QStringList languageMenu()
    {
        emit ui().menuLanguage->aboutToShow();
        QStringList texts;
        for (QAction* a : ui().menuLanguage->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return texts;
    }
    QAction* languageAction(const QString& text)
    {
        for (QAction* a : ui().menuLanguage->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    void switchTo(const QString& language)
    {
        languageMenu();
        QAction* action = languageAction(language);
        ASSERT_NE(action, nullptr) << language.toStdString();
        action->trigger();
    }
    // The window shows a scanned project of three frames, the active one, with the two results
    // the stages name (without surfaces: enough for the tree).
    void showProject()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        testsupport::SyntheticProjectOptions options;
        options.frames = 3;
        options.subdivisions = 1;
        testsupport::writeSyntheticProject(folder.file("Sample.zemko"), options);
        ASSERT_TRUE(testsupport::loadAndWait(services.get(), file("Sample.zemko")));
        const quint64 frameScan = children(children(0, 0).first(), 1).first();
        model()->CreateResultObject(SdkResultScan, frameScan, SdkFinalizingMesh);
        model()->CreateResultObject(SdkResultScan, frameScan, SdkTexturing);
        model()->AddPlannedObject({});
        ASSERT_TRUE(testsupport::waitFor([&] { return scans()->rowCount(scans()->index(0, 0)) == 3; }));
        window->toolsDockWidget()->widgets().treeScans->setCurrentIndex(scans()->index(0, 0));
    }
    SelectScansModel* scans() { return window->toolsDockWidget()->scanModel(); }
    // The texts of the file dialog that Save Project As opens, cancelled with Escape; the folders
    // it lists by their paths are left out.
    Texts saveDialogTexts()
    {
        Texts texts;
        testsupport::NextModal<QFileDialog> dialog([&](QFileDialog* modal) {
            texts = shownTexts(modal);
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        ui().aSaveProject->trigger();
        for (auto it = texts.begin(); it != texts.end();)
            it = it.value().startsWith(QLatin1Char('/')) ? texts.erase(it) : std::next(it);
        return texts;
    }
};

TEST_F(LanguageTest, TheStoredLanguageTranslatesTheWindowAndEnglishIsStoredEmpty)
{
    QSettings().setValue(QStringLiteral("Language"), QStringLiteral("de"));
    openWindow();
    EXPECT_EQ(ui().menuFile->title(), QStringLiteral("Datei"));
    EXPECT_EQ(ui().menuLanguage->title(), QStringLiteral("Sprache"));
    EXPECT_EQ(ui().actionImport->toolTip(), QStringLiteral("Öffnen (Strg+O)")) << "the German key names are Qt's";
    EXPECT_EQ(ui().aRemesh->toolTip(),
              QStringLiteral("Neuvernetzung (Alt+R)\n(Mit den Parametern der Einstellungen)"));
    EXPECT_EQ(window->toolsDockWidget()->widgets().tabWidget->tabText(0), QStringLiteral("Dateien"));
    EXPECT_EQ(window->toolsDockWidget()->windowTitle(), QStringLiteral("Dateien"));
    EXPECT_EQ(services->GetText(globalTables::TextClose), QStringLiteral("Schließen"));
    EXPECT_EQ(stored(), QStringLiteral("de"));

    ui().aEnglish->trigger();
    EXPECT_EQ(ui().menuFile->title(), QStringLiteral("File"));
    EXPECT_EQ(ui().actionImport->toolTip(), QStringLiteral("Open (Ctrl+O)"));
    EXPECT_EQ(ui().aRemesh->toolTip(), QStringLiteral("Remeshing (Alt+R)\n(With parameters of Settings)"));
    EXPECT_EQ(window->toolsDockWidget()->windowTitle(), QStringLiteral("Files"));
    EXPECT_TRUE(QSettings().contains(QStringLiteral("Language")));
    EXPECT_EQ(stored(), QString());

    // The next start finds the stored English choice and keeps it, whatever the system's locale.
    window.reset();
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    openWindow();
    EXPECT_EQ(ui().menuFile->title(), QStringLiteral("File"));
}

TEST_F(LanguageTest, AFirstStartTakesTheLanguageOfTheDefaultLocale)
{
    // No de_DE.qm is installed: de.qm serves, and its name is what is stored.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    openWindow();
    EXPECT_EQ(ui().menuFile->title(), QStringLiteral("Datei"));
    EXPECT_EQ(stored(), QStringLiteral("de"));
}

TEST_F(LanguageTest, TheMenuListsTheInstalledTranslationsOnceAndSwitchesToTheChosenOne)
{
    const ExtraTranslations extra(*localeLock, {QStringLiteral("pt_BR"), QStringLiteral("zh_Hant")});
    openWindow();
    // each language named in itself, whatever the window speaks
    const QStringList entries{"English", "-", "Deutsch", "Português (Brasil)"};
    EXPECT_EQ(languageMenu(), entries) << "a base name of 6 or more characters is not a language";
    EXPECT_EQ(languageMenu(), entries) << "opening the menu again adds nothing";
    QAction* german = languageAction(QStringLiteral("Deutsch"));
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->data().toString(), QStringLiteral("de"));
    EXPECT_FALSE(german->isChecked());

    // The texture adjustment dialog the window opened follows the switch.
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnTextureAdjust"));
    auto* dialog = window->findChild<TextureAdjustDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Adjust Texture"));
    german->trigger();
    EXPECT_EQ(stored(), QStringLiteral("de"));
    EXPECT_EQ(ui().menuHelp->title(), QStringLiteral("Hilfe"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Textur anpassen"));
    EXPECT_EQ(dialog->widgets().bCancel->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(languageMenu(), entries) << "the names do not change with the window's language";
    EXPECT_TRUE(languageAction(QStringLiteral("Deutsch"))->isChecked());
    dialog->close();
}


// After the switch to German no text of the program's own is left in English: not in the window,
// not in the settings dialog (an open one follows the switch and reads as a new one) and not in
// the run dialog.
TEST_F(LanguageTest, GermanLeavesNoEnglishTextInTheWindowOrItsDialogs)
{
    openWindow();
    languageMenu(); // the language entries exist in both snapshots
    ASSERT_TRUE(testsupport::writeCubeObj(file("cube.obj")));
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), file("cube.obj")));
    QList<quint64> scans = children(0, ObjectScan);
    ASSERT_FALSE(scans.isEmpty());
    const QSet<quint64> active(scans.begin(), scans.end());
    const Texts windowEnglish = shownTexts(window.get());
    SettingsDialog openSettings(services.get(), nullptr);
    const Texts settingsEnglish = shownTexts(&openSettings);
    const Texts runEnglish = shownTexts(std::make_unique<RunAlgorithmsDlg>(services.get(), active, nullptr).get());
    ASSERT_GT(windowEnglish.size(), 100);
    ASSERT_GT(settingsEnglish.size(), 40);
    ASSERT_GT(runEnglish.size(), 10);

    languageMenu();
    ASSERT_NE(languageAction(QStringLiteral("Deutsch")), nullptr);
    languageAction(QStringLiteral("Deutsch"))->trigger();
    QTest::qWait(50); // the posted language change reaches every widget
    ASSERT_EQ(ui().menuFile->title(), QStringLiteral("Datei"));

    const Texts windowGerman = shownTexts(window.get());
    const Texts settingsGerman = shownTexts(&openSettings);
    const Texts newSettingsGerman = shownTexts(std::make_unique<SettingsDialog>(services.get(), nullptr).get());
    const Texts runGerman = shownTexts(std::make_unique<RunAlgorithmsDlg>(services.get(), active, nullptr).get());
    // every place is compared (opening the Language menu again adds entries, nothing else; the
    // switch empties the status line, whose report of the load was written in English)
    const auto missing = [](const Texts& english, const Texts& german) {
        QStringList places;
        for (const QString& place : english.keys())
            if (!german.contains(place) && !place.startsWith(QLatin1String("statusBar/")))
                places << place;
        return places;
    };
    EXPECT_EQ(missing(windowEnglish, windowGerman), QStringList());
    EXPECT_EQ(settingsGerman.keys(), settingsEnglish.keys());
    EXPECT_EQ(runGerman.keys(), runEnglish.keys());
    EXPECT_EQ(stillEnglish(windowEnglish, windowGerman), QStringList());
    EXPECT_EQ(stillEnglish(settingsEnglish, settingsGerman), QStringList());
    EXPECT_EQ(settingsGerman, newSettingsGerman) << "the open dialog reads as one made in German";
    EXPECT_EQ(stillEnglish(runEnglish, runGerman), QStringList());
}

// The presets box names its custom entry in the language of the moment, both ways.
TEST_F(LanguageTest, ThePresetsBoxFollowsTheSwitchBothWays)
{
    QSettings().setValue(QStringLiteral("Language"), QStringLiteral("de"));
    openWindow();
    PresetComboBox* box = window->presetsBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->itemText(0), QStringLiteral("Benutzerdefiniert"));
    window->show();
    QTest::qWait(100);
    const int germanWidth = box->width();
    ui().aEnglish->trigger();
    EXPECT_TRUE(testsupport::waitFor([&] { return box->itemText(0) == QStringLiteral("Custom"); }, 2000))
        << box->itemText(0).toStdString();
    // the box narrows to its English text
    EXPECT_TRUE(testsupport::waitFor([&] { return box->width() < germanWidth; }, 2000))
        << box->width() << " in English, " << germanWidth << " in German";
    EXPECT_EQ(box->currentText(), box->itemText(box->currentIndex()));
    languageMenu();
    languageAction(QStringLiteral("Deutsch"))->trigger();
    EXPECT_TRUE(testsupport::waitFor([&] { return box->itemText(0) == QStringLiteral("Benutzerdefiniert"); }, 2000))
        << box->itemText(0).toStdString();
}

// A live switch both ways while the window shows a project leaves nothing of the language switched
// from: not in the window, not in the scan tree (its frames item included), not in the tool bar,
// whose presets box takes the width of its new text, and not in a file dialog opened after the
// switch (Qt's own texts and the names of the file types).
TEST_F(LanguageTest, ALiveSwitchLeavesNoTextOfTheOtherLanguageBothWays)
{
    openWindow();
    ASSERT_NO_FATAL_FAILURE(showProject());
    languageMenu(); // the language entries exist in every snapshot
    PresetComboBox* presets = window->presetsBox();
    ASSERT_NE(presets, nullptr);
    struct Snapshot {
        Texts window, tree, dialog;
    };
    const auto snapshot = [&] { return Snapshot{shownTexts(window.get()), rowTexts(scans()), saveDialogTexts()}; };
    const auto frameScanShows = [&](const char* text) {
        return testsupport::waitFor([&] { return rowTexts(scans()).value(QStringLiteral("row/0/0")) == QLatin1String(text); }, 5000);
    };

    const Snapshot english = snapshot();
    // the status line reports the load: a line written in English before the switch
    const auto status = std::find_if(english.window.begin(), english.window.end(),
                                     [](const QString& text) { return text.contains(QLatin1String("Loaded")); });
    ASSERT_NE(status, english.window.end());
    ASSERT_EQ(english.tree.value(QStringLiteral("row/0/0")), QStringLiteral("Frames (3)"));
    ASSERT_EQ(english.tree.value(QStringLiteral("row/0/2")), QStringLiteral("Result (Textured)"));
    ASSERT_TRUE(english.dialog.values().contains(QStringLiteral("Look in:")));
    ASSERT_TRUE(english.dialog.values().contains(QStringLiteral("Tessik project (*.zemko)")));
    ASSERT_TRUE(showsWhole(presets));
    const int englishWidth = presets->width();

    ASSERT_NO_FATAL_FAILURE(switchTo(QStringLiteral("Deutsch")));
    EXPECT_TRUE(frameScanShows("Aufnahmen (3)")) << rowTexts(scans()).value(QStringLiteral("row/0/0")).toStdString();
    EXPECT_TRUE(testsupport::waitFor([&] { return presets->currentText() == QLatin1String("Benutzerdefiniert"); }, 2000));
    EXPECT_TRUE(testsupport::waitFor([&] { return showsWhole(presets); }, 2000)) << presets->width();
    const Snapshot german = snapshot();
    EXPECT_EQ(stillEnglish(english.window, german.window), QStringList());
    EXPECT_EQ(stillEnglish(english.tree, german.tree), QStringList());
    EXPECT_EQ(german.tree.value(QStringLiteral("row/0/2")), QStringLiteral("Ergebnis (texturiert)"));
    EXPECT_EQ(stillEnglish(english.dialog, german.dialog), QStringList());
    for (const char* text : {"Suchen in:", "Datei&name:", "Dateien des Typs:", "S&peichern", "Abbrechen",
                             "Tessik Projekt (*.zemko)", "Projekt speichern unter"})
        EXPECT_TRUE(german.dialog.values().contains(QString::fromUtf8(text))) << text;

    ui().aEnglish->trigger();
    EXPECT_TRUE(frameScanShows("Frames (3)")) << rowTexts(scans()).value(QStringLiteral("row/0/0")).toStdString();
    EXPECT_TRUE(testsupport::waitFor([&] { return presets->currentText() == QLatin1String("Custom"); }, 2000));
    EXPECT_TRUE(testsupport::waitFor([&] { return showsWhole(presets); }, 2000));
    // and as narrow again as before the switch
    EXPECT_TRUE(testsupport::waitFor([&] { return presets->width() == englishWidth; }, 2000))
        << presets->width() << " after the switch back, " << englishWidth << " before";
    const Snapshot back = snapshot();
    EXPECT_EQ(stillEnglish(german.window, back.window), QStringList());
    EXPECT_EQ(back.tree, english.tree);
    EXPECT_EQ(back.dialog, english.dialog);
}

// The Window menu's entry of the tools dock keeps its name when the dock shows the hole list and
// the scan tree again (the dock takes each page's name as its title), in either language.
TEST_F(LanguageTest, TheWindowMenuNamesTheToolsDockAfterTheHoleList)
{
    openWindow();
    QTabWidget* pages = window->toolsDockWidget()->widgets().tabWidget;
    const auto windowMenu = [&] {
        emit ui().menuWindow->aboutToShow();
        QStringList texts;
        for (QAction* a : ui().menuWindow->actions())
            if (!a->isSeparator())
                texts << a->text();
        return texts;
    };
    struct Case {
        const char* language; // as the Language menu names it; empty: English
        const char* dock, *files, *holes;
    };
    for (const Case& c : {Case{"", "Advanced", "Files", "Holes"}, Case{"Deutsch", "Erweitert", "Dateien", u8"L\u00f6cher"}}) {
        SCOPED_TRACE(c.dock);
        if (*c.language) {
            ASSERT_NO_FATAL_FAILURE(switchTo(QString::fromUtf8(c.language)));
        }
        for (int page : {1, 0}) {
            pages->setCurrentIndex(page);
            EXPECT_EQ(window->toolsDockWidget()->windowTitle(), QString::fromUtf8(page ? c.holes : c.files));
            const QStringList entries = windowMenu();
            EXPECT_TRUE(entries.contains(QString::fromUtf8(c.dock))) << entries.join(QLatin1String(", ")).toStdString();
            EXPECT_FALSE(entries.contains(QString::fromUtf8(c.files)));
            EXPECT_FALSE(entries.contains(QString::fromUtf8(c.holes)));
        }
    }
}

// Qt's own questions (here the file dialog's question before it replaces a file) and the reasons
// of a failed save speak the language of the moment, both ways.
TEST_F(LanguageTest, QtsOwnQuestionsAndTheReasonsOfFailedSavesFollowTheSwitch)
{
    QSettings().setValue(QStringLiteral("Language"), QStringLiteral("de"));
    openWindow();
    ASSERT_NO_FATAL_FAILURE(showProject());
    QSettings().setValue(services->GetName(globalTables::NameRecentSaveDir), QString::fromStdString(folder.path()));
    const QList<quint64> frames = children(children(children(0, 0).first(), 1).first(), 2);
    ASSERT_FALSE(frames.isEmpty());

    // The buttons of the question whether Sample.zemko is to be replaced (answered No, then the
    // dialog cancelled), and the message of an export to a file type no writer takes.
    const auto replaceButtons = [&] {
        QStringList buttons;
        // the question comes once the dialog took Return, and the dialog asks again after No
        testsupport::NextModal<QMessageBox> question([&](QMessageBox* box) {
            for (QAbstractButton* button : box->buttons())
                buttons << button->text();
            box->button(QMessageBox::No)->click();
            testsupport::whenModal([](QWidget* again) { QTest::keyClick(again, Qt::Key_Escape); });
        });
        testsupport::whenModal([&](QWidget* dialog) {
            QTest::keyClick(dialog, Qt::Key_Return);
            if (dialog->isVisible())
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
        ui().aSaveProject->trigger();
        buttons.sort();
        return buttons;
    };
    const auto failureShown = [&] {
        QString shown;
        testsupport::NextModal<QMessageBox> message([&](QMessageBox* box) {
            shown = box->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        services->GetAlgorithmProcessor()->SaveObjectAs(file("frame.xyz"), frames.first());
        testsupport::waitFor([&] { return !shown.isEmpty(); });
        return shown;
    };
    QFile existing(file("Sample.zemko"));
    ASSERT_TRUE(existing.exists());

    EXPECT_EQ(replaceButtons(), (QStringList{"&Ja", "&Nein"}));
    const QString german = failureShown();
    EXPECT_EQ(german, QStringLiteral("Speichern nicht möglich:\n„%1“ konnte nicht geschrieben werden: keine solche "
                                     "Oberfläche oder ein Dateityp, der sich nicht exportieren lässt.")
                          .arg(file("frame.xyz")));

    ui().aEnglish->trigger();
    EXPECT_EQ(replaceButtons(), (QStringList{"&No", "&Yes"}));
    EXPECT_EQ(failureShown(), QStringLiteral("Unable to save:\n\"%1\" could not be written: no such surface, or a file "
                                             "type that cannot be exported.")
                                  .arg(file("frame.xyz")));
}

} // namespace

namespace {

// The file dialog of Save Project As in detail view: the date shown for a file, whether a detail
// column is narrower than what it holds, and the dialog is cancelled.
struct DialogColumns {
    QString date;
    QStringList cut;
};

DialogColumns dialogColumns(QAction* saveProject, const QString& folder, const QString& fileName)
{
    DialogColumns seen;
    testsupport::NextModal<QFileDialog> dialog([&](QFileDialog* modal) {
        modal->setDirectory(folder);
        auto* details = modal->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!details) {
            seen.cut << QStringLiteral("no detail view");
            QTest::keyClick(modal, Qt::Key_Escape);
            return;
        }
        QAbstractItemModel* files = details->model();
        QModelIndex row;
        testsupport::waitFor([&] {
            for (int r = 0; r < files->rowCount(details->rootIndex()); ++r)
                if (files->index(r, 0, details->rootIndex()).data().toString() == fileName)
                    row = files->index(r, 0, details->rootIndex());
            return row.isValid();
        });
        QTest::qWait(50); // the header fits its columns once the rows are laid out
        if (row.isValid())
            seen.date = files->index(row.row(), 3, details->rootIndex()).data().toString();
        QHeaderView* header = details->header();
        for (int column = 1; column <= 3; ++column) {
            int needed = header->sectionSizeHint(column);
            for (int r = 0; r < files->rowCount(details->rootIndex()); ++r)
                needed = std::max(needed, details->fontMetrics().horizontalAdvance(
                                              files->index(r, column, details->rootIndex()).data().toString()) + 6);
            if (header->sectionSize(column) < needed || header->sectionPosition(column) + needed > details->viewport()->width())
                seen.cut << files->headerData(column, Qt::Horizontal).toString();
        }
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    saveProject->trigger();
    return seen;
}

} // namespace

// The close box and the file dialogs speak the window's language, both ways: the box's title in
// that language's word order, the dialogs' dates in its format, and no detail column cut.
TEST_F(LanguageTest, TheCloseBoxAndTheFileDialogsFollowTheSwitch)
{
    openWindow();
    ASSERT_NO_FATAL_FAILURE(showProject());
    QSettings().setValue(services->GetName(globalTables::NameRecentSaveDir), QString::fromStdString(folder.path()));
    const QDateTime written = QFileInfo(file("Sample.zemko")).lastModified();
    const auto closeBox = [&] {
        QStringList texts;
        testsupport::NextModal<QMessageBox> box([&](QMessageBox* shown) {
            texts << shown->windowTitle() << shown->text();
            shown->button(QMessageBox::No)->click();
        });
        ui().aCancelChanges->setVisible(true); // an edit waits: the close asks
        window->close();
        ui().aCancelChanges->setVisible(false);
        return texts;
    };

    EXPECT_EQ(closeBox(), (QStringList{"Exiting Tessik", "Are you sure you want to quit Tessik?"}));
    DialogColumns english = dialogColumns(ui().aSaveProject, QString::fromStdString(folder.path()), "Sample.zemko");
    EXPECT_EQ(english.date, QLocale(QLocale::English, QLocale::UnitedStates).toString(written, QLocale::ShortFormat));
    EXPECT_EQ(english.cut, QStringList());

    ASSERT_NO_FATAL_FAILURE(switchTo(QStringLiteral("Deutsch")));
    EXPECT_EQ(closeBox(), (QStringList{"Tessik beenden", QString::fromUtf8("Möchten Sie Tessik wirklich beenden?")}));
    DialogColumns german = dialogColumns(ui().aSaveProject, QString::fromStdString(folder.path()), "Sample.zemko");
    EXPECT_EQ(german.date, QLocale(QLocale::German, QLocale::Germany).toString(written, QLocale::ShortFormat));
    EXPECT_EQ(german.cut, QStringList());

    ui().aEnglish->trigger();
    EXPECT_EQ(closeBox(), (QStringList{"Exiting Tessik", "Are you sure you want to quit Tessik?"}));
    english = dialogColumns(ui().aSaveProject, QString::fromStdString(folder.path()), "Sample.zemko");
    EXPECT_EQ(english.date, QLocale(QLocale::English, QLocale::UnitedStates).toString(written, QLocale::ShortFormat));
}
