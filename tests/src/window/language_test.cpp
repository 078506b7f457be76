// Language switching with the German translation the build installs beside the program: the
// stored "Language" value, the default locale's fallback to its language, the Language menu, and
// the retranslation of the window, the tools dock and an open texture adjustment dialog.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QSettings>
#include <QTabWidget>

#include "panels/TextureAdjustDialog.h"
#include "support/widgetTests.h"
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
    EXPECT_EQ(services->GetText(30), QStringLiteral("Schließen"));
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

} // namespace
