// The dock of the advanced workspace: a "Files" tab with the scan tree, a "Holes" tab with the
// hole list, and below them a preview of the photo of the frame selected in the tree (an enlarged
// copy as its tool tip), decoded off the window's thread. It fills the caller's vectors with the scans checked for processing,
// fills the holes chosen in the "Holes" tab, and routes the mouse events of both lists to their
// models. GUI thread only.
#pragma once

#include <QDockWidget>
#include <QVector>

#include "ui_ToolsDockWidget.h"

class IGlobalObjects;
struct PreviewPicture;
class SelectHolesModel;
class SelectScansModel;

class ToolsDockWidget : public QDockWidget {
    Q_OBJECT

public:
    // `parent` is the main window; its AlgorithmScanSetRequest is answered here.
    ToolsDockWidget(IGlobalObjects* globals, QWidget* parent);

    Ui_ToolsDockWidget& widgets() { return ui; }
    SelectScansModel* scanModel() const { return scanModel_; }
    SelectHolesModel* holeModel() const { return holeModel_; }
    void retranslate();

signals:
    // The scan tree's selection became exactly one item.
    void DoCurrentChange();

public slots:
    void OnAlgorithmScanSetRequest(QVector<quint64>* scansFrame, QVector<quint64>* scansComposite);
    void OnSelectionChanged();
    void OnCheckAll();
    void OnUncheckAll();
    // Fills the holes chosen in the hole list: how many were chosen, and in `left` how many holes
    // the surface has left (-1 when nothing was filled).
    int FillHoles(int* left = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hidePreview();
    void showPreview(const PreviewPicture& preview);

    IGlobalObjects* globals_ = nullptr;
    SelectScansModel* scanModel_ = nullptr;
    SelectHolesModel* holeModel_ = nullptr;
    // Counts the selections: a preview made for an earlier one is dropped.
    quint64 previewRequest_ = 0;
    Ui_ToolsDockWidget ui;
};
