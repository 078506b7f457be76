// Language switching with the German translation the build installs beside the program: the
// stored "Language" value, the default locale's fallback to its language, the Language menu, and
// the retranslation of the window, the tools dock and an open texture adjustment dialog.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include "panels/RunAlgorithmsDlg.h"
#include "panels/SettingsDialog.h"
#include "panels/TextureAdjustDialog.h"
#include "services/GlobalTables.h"
#include "support/widgetTests.h"
#include "window/PresetComboBox.h"
#include "window/ToolsDockWidget.h"
#include "windowFixture.h"

namespace {

QString localeFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/locale");
}

// Translation files placed beside the program for one test, removed again afterwards.
class ExtraTranslations {
public:
    explicit ExtraTranslations(const QStringList& names)
    {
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
    }

private:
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

// The names of the languages in English, as the Language menu lists them.
QStringList languageNames()
{
    QStringList names;
    for (int language = QLocale::C + 1; language <= QLocale::LastLanguage; ++language)
        names << QLocale::languageToString(static_cast<QLocale::Language>(language));
    return names;
}

// The places whose German text is still the English one. Some words are the same in both
// languages; names (the program's, a file's, the languages'), units, numbers and the status
// line's messages of the moment do not count.
QStringList stillEnglish(const Texts& english, const Texts& german)
{
    static const QStringList same = QStringList{"OK", "Name:", "Radius:", "Start", "Scanner"} + languageNames();
    static const QRegularExpression names(QStringLiteral("Vexlar|Tessik|cube\\.obj|\\bmm\\b|\\d+x\\d+"));
    static const QRegularExpression letter(QStringLiteral("[A-Za-z]"));
    QStringList left;
    for (auto it = german.begin(); it != german.end(); ++it) {
        const QString& text = it.value();
        if (english.value(it.key()) == text && QString(text).remove(names).contains(letter) &&
            !same.contains(text.trimmed()) && !it.key().contains(QLatin1String("statusBar")))
            left << it.key() + QStringLiteral(" = ") + text;
    }
    return left;
}

class LanguageTest : public WindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(localeFolder() + QStringLiteral("/de.qm"))) << "the build installs de.qm";
        WindowFixture::SetUp();
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        QLocale::setDefault(QLocale::c());
    }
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
};

TEST_F(LanguageTest, TheStoredLanguageTranslatesTheWindowAndEnglishIsStoredEmpty)
{
    QSettings().setValue(QStringLiteral("Language"), QStringLiteral("de"));
    openWindow();
    EXPECT_EQ(ui().menuFile->title(), QStringLiteral("Datei"));
    EXPECT_EQ(ui().menuLanguage->title(), QStringLiteral("Sprache"));
    EXPECT_EQ(ui().actionImport->toolTip(), QStringLiteral("Öffnen (Ctrl+O)"));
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
    const ExtraTranslations extra({QStringLiteral("pt_BR"), QStringLiteral("zh_Hant")});
    openWindow();
    const QStringList entries{"English", "-", "German", "Portuguese"};
    EXPECT_EQ(languageMenu(), entries) << "a base name of 6 or more characters is not a language";
    EXPECT_EQ(languageMenu(), entries) << "opening the menu again adds nothing";
    QAction* german = languageAction(QStringLiteral("German"));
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
    languageMenu();
    EXPECT_TRUE(languageAction(QStringLiteral("German"))->isChecked());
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
    ASSERT_NE(languageAction(QStringLiteral("German")), nullptr);
    languageAction(QStringLiteral("German"))->trigger();
    QTest::qWait(50); // the posted language change reaches every widget
    ASSERT_EQ(ui().menuFile->title(), QStringLiteral("Datei"));

    const Texts windowGerman = shownTexts(window.get());
    const Texts settingsGerman = shownTexts(&openSettings);
    const Texts newSettingsGerman = shownTexts(std::make_unique<SettingsDialog>(services.get(), nullptr).get());
    const Texts runGerman = shownTexts(std::make_unique<RunAlgorithmsDlg>(services.get(), active, nullptr).get());
    // every place is compared (opening the Language menu again adds entries, nothing else)
    const auto missing = [](const Texts& english, const Texts& german) {
        QStringList places;
        for (const QString& place : english.keys())
            if (!german.contains(place))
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
    ui().aEnglish->trigger();
    EXPECT_TRUE(testsupport::waitFor([&] { return box->itemText(0) == QStringLiteral("Custom"); }, 2000))
        << box->itemText(0).toStdString();
    EXPECT_EQ(box->currentText(), box->itemText(box->currentIndex()));
    languageMenu();
    languageAction(QStringLiteral("German"))->trigger();
    EXPECT_TRUE(testsupport::waitFor([&] { return box->itemText(0) == QStringLiteral("Benutzerdefiniert"); }, 2000))
        << box->itemText(0).toStdString();
}

} // namespace
