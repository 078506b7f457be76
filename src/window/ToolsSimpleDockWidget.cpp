/*
 * Turns presses of the four picture buttons into the dock's own signals and leaves the work to
 * whatever is connected to them.
 */
#include "window/ToolsSimpleDockWidget.h"

ToolsSimpleDockWidget::ToolsSimpleDockWidget(IGlobalObjects* globals, QWidget* parent)
    : QDockWidget(tr("Simple"), parent), globals_(globals)
{
    // Creates the buttons that the lines below use, so it comes first.
    ui.setupUi(this);
    const QString space = QStringLiteral(":/pic/import_space.png");
    ui.pbImport->setup(QStringLiteral(":/pic/import_symbol.png"), space, QStringLiteral("OPEN"));
    ui.pbGo->setup(QStringLiteral(":/pic/go_symbol.png"), space, QStringLiteral("START"));
    ui.pbExport->setup(QStringLiteral(":/pic/export_symbol.png"), space, QStringLiteral("SAVE"));
    ui.pbSettings->setup(QStringLiteral(":/pic/settings_symbol.png"), space, QStringLiteral("SETTINGS"));
    retranslateButtons();
    // on press, not on release: the big buttons act at once
    connect(ui.pbImport, &QAbstractButton::pressed, this, &ToolsSimpleDockWidget::DoImport, Qt::DirectConnection);
    connect(ui.pbGo, &QAbstractButton::pressed, this, &ToolsSimpleDockWidget::DoRunAlgorithms, Qt::DirectConnection);
    connect(ui.pbExport, &QAbstractButton::pressed, this, &ToolsSimpleDockWidget::DoExport, Qt::DirectConnection);
    connect(ui.pbSettings, &QAbstractButton::pressed, this, &ToolsSimpleDockWidget::DoSettings, Qt::DirectConnection);
    // A disabled button emits no pressed(), so DoExport stays silent until the window enables it.
    ui.pbExport->setEnabled(false);
}

// tr() looks the text up when called, so captions already set stay in the old language until this
// runs again.
void ToolsSimpleDockWidget::retranslateButtons()
{
    ui.pbImport->setCaption(tr("OPEN"));
    ui.pbGo->setCaption(tr("START"));
    ui.pbExport->setCaption(tr("SAVE"));
    ui.pbSettings->setCaption(tr("SETTINGS"));
}
