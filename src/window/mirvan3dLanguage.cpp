// The interface language: translations from the "locale" folder beside the program, the Language
// menu, and the retranslation of the window's texts with the shortcuts in the tool tips.
#include "window/mirvan3d.h"

#include <QActionGroup>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTabWidget>
#include <QTranslator>

#include "panels/FileDialogs.h"
#include "panels/TextureAdjustDialog.h"
#include "scannerpanel/ScannerWindow.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "window/ToolsDockWidget.h"

namespace {

QTranslator& applicationTranslator()
{
    static QTranslator translator;
    return translator;
}

QString localeFilePattern()
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/locale/%1.qm");
}

// Qt's own texts (the file dialogs, the buttons of message boxes) come from Qt's catalogue of the
// same language: one placed beside the program's translations, else the one installed with Qt.
QTranslator& toolkitTranslator()
{
    static QTranslator translator;
    return translator;
}

bool loadToolkitTranslation(const QString& locale)
{
    const QString name = QStringLiteral("qtbase_") + locale;
    QTranslator& translator = toolkitTranslator();
    return translator.load(name, QCoreApplication::applicationDirPath() + QLatin1String("/locale")) ||
           translator.load(name, QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

// A language named in itself ("Deutsch", "Português (Brasil)"), so that a user finds their own
// language whatever the window speaks at the moment; a locale name Qt does not know stays as it is.
QString languageMenuName(const QString& localeName)
{
    const QLocale locale(localeName);
    if (locale.language() == QLocale::C)
        return localeName;
    QString name = locale.nativeLanguageName();
    if (name.isEmpty())
        name = QLocale::languageToString(locale.language());
    if (localeName.contains(QLatin1Char('_')) && !locale.nativeCountryName().isEmpty())
        name += QStringLiteral(" (%1)").arg(locale.nativeCountryName());
    // Some languages write their names in small letters; a menu entry starts with a capital.
    return name.left(1).toUpper() + name.mid(1);
}

} // namespace

void mirvan3d::OnToggleLanguage(QString locale)
{
    const QString pattern = localeFilePattern();
    if (!locale.isEmpty() && !QFileInfo::exists(pattern.arg(locale))) {
        const QString language = locale.section(QLatin1Char('_'), 0, 0);
        if (QFileInfo::exists(pattern.arg(language)))
            locale = language;
    }
    if (locale.isEmpty())
        if (auto* action = qobject_cast<QAction*>(sender()))
            locale = action->data().toString();

    QTranslator& translator = applicationTranslator();
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::removeTranslator(&toolkitTranslator());
    const bool translated =
        !locale.isEmpty() && translator.load(pattern.arg(locale)) && QCoreApplication::installTranslator(&translator);
    if (translated) {
        windowSettings.setValue(globals->GetName(globalTables::NameLanguage), locale);
        if (loadToolkitTranslation(locale))
            QCoreApplication::installTranslator(&toolkitTranslator());
    }
    if (locale.isEmpty())
        windowSettings.setValue(globals->GetName(globalTables::NameLanguage), QString());
    // the file dialogs write dates and sizes as the window's language does
    const QLocale system = QLocale::system();
    fileDialogs::setLocale(translated                              ? QLocale(locale)
                           : system.language() == QLocale::English ? system
                                                                   : QLocale(QLocale::English, QLocale::UnitedStates));

    ui.retranslateUi(this);
    // the status line reports a past event in the words of its moment; it is in the log, and the
    // window shows no line of the language it left
    ShowMessageToStatus(QString());
    if (scannerWindow) {
        scannerWindow->retranslate();
        scannerDock->setWindowTitle(scannerWindow->windowTitle());
    }
    retranslateDocks();
    if (textureAdjustDialog)
        textureAdjustDialog->retranslate();
    if (advancedAction)
        advancedAction->setText(tr("Advanced"));
    if (defaultLayoutAction)
        defaultLayoutAction->setText(tr("Default"));
    globals->ReinitAlgorithmProcessor();

    for (QAction* action : findChildren<QAction*>()) {
        QString tip = action->toolTip();
        if (tip.contains(QLatin1String("%1")))
            action->setToolTip(tip.replace(QLatin1String("%1"), action->shortcut().toString(QKeySequence::NativeText)));
    }
    const QString settingsNote = QStringLiteral("\n(%1)").arg(globals->GetText(globalTables::TextWithSettingsParameters));
    for (QAction* action : {ui.aSimplify, ui.aFilter, ui.aRemesh})
        action->setToolTip(action->toolTip() + settingsNote);
}

void mirvan3d::OnRefreshLanguageList()
{
    while (ui.menuLanguage->actions().size() >= 3)
        ui.menuLanguage->removeAction(ui.menuLanguage->actions().last());
    const QDir folder(QCoreApplication::applicationDirPath() + QLatin1String("/locale"), QStringLiteral("*.qm"),
                      QDir::Name, QDir::Files);
    auto* group = new QActionGroup(ui.menuLanguage);
    group->setExclusive(true);
    group->addAction(ui.aEnglish);
    const QFileInfoList files = folder.entryInfoList();
    if (files.isEmpty())
        return;
    const QString current = windowSettings.value(globals->GetName(globalTables::NameLanguage), QLocale().name()).toString();
    for (const QFileInfo& file : files) {
        const QString name = file.baseName();
        if (name.size() >= 6)
            continue;
        auto* action = new QAction(languageMenuName(name), this);
        action->setCheckable(true);
        action->setData(name);
        ui.menuLanguage->addAction(action);
        group->addAction(action);
        action->setChecked(name == current);
        connect(action, &QAction::triggered, this, qOverload<>(&mirvan3d::OnToggleLanguage));
    }
}

// The dock is titled after its page; its entry in the Window menu keeps its own name, which the
// dock would otherwise replace by each new title.
void mirvan3d::OnAdvancedTabChanged(int index)
{
    if (toolsDock)
        toolsDock->setWindowTitle(toolsDock->widgets().tabWidget->tabText(index));
    if (advancedAction)
        advancedAction->setText(tr("Advanced"));
}
