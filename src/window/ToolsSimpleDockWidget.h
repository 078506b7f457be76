// The simple workspace's dock: four big picture buttons (open, start, save, settings) that
// signal on press, and a text button that switches to the advanced workspace. The window
// decides when the buttons are enabled; the save button starts disabled. GUI thread only.
#pragma once

#include <QDockWidget>

#include "ui_ToolsSimpleDockWidget.h"

class IGlobalObjects;

class ToolsSimpleDockWidget : public QDockWidget {
    Q_OBJECT

public:
    ToolsSimpleDockWidget(IGlobalObjects* globals, QWidget* parent);

    Ui_ToolsSimpleDockWidget& widgets() { return ui; }
    // The captions again from the current translation (after a language switch, with
    // Ui_ToolsSimpleDockWidget::retranslateUi).
    void retranslateButtons();

signals:
    void DoImport();
    void DoRunAlgorithms();
    void DoExport();
    void DoSettings();

private:
    IGlobalObjects* globals_;
    Ui_ToolsSimpleDockWidget ui;
};
