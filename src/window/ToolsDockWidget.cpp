/*
 * Runs the dock with the scan tree and the hole tree, sends check commands to the tab in front and
 * previews the photo of a single selected scan. A selection change raises previewRequest_ and
 * starts the decoding in the background; the result reaches showPreview only if that number is
 * still the same. The counter is what keeps a slow photo from appearing under a later selection.
 */
#include "window/ToolsDockWidget.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QFutureWatcher>

#include "model/IModelStorage.h"
#include "panels/SelectHolesModel.h"
#include "panels/SelectScansModel.h"
#include "rendering/IModelRendering.h"
#include "rendering/IModelScene.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceInfo.h"
#include "storage/SdkSurfaceStorage.h"
#include "storage/surfacePhoto.h"
#include "window/mirvan3d.h"

ToolsDockWidget::ToolsDockWidget(IGlobalObjects* globals, QWidget* parent)
    : QDockWidget(QStringLiteral("Run"), parent), globals_(globals)
{
    ui.setupUi(this);
    ui.widgetPreview->hide();
    ui.treeScans->setGlobals(globals_);
    ui.treeScans->setToolTipDuration(0);
    ui.lblPreview->setToolTipDuration(0);
    ui.treeScans->setMouseTracking(true);
    // With a parent of another class the request is left unconnected. The direct connection fills
    // the sender's vectors before its emit returns, so the pointers are still valid.
    if (auto* window = qobject_cast<mirvan3d*>(parent))
        connect(window, &mirvan3d::AlgorithmScanSetRequest, this,
                &ToolsDockWidget::OnAlgorithmScanSetRequest, Qt::DirectConnection);
    scanModel_ = new SelectScansModel(globals_, ui.treeScans);
    ui.treeScans->setScanModel(scanModel_);
    scanModel_->setView(ui.treeScans);
    holeModel_ = new SelectHolesModel(globals_, ui.treeHoles);
    holeModel_->setView(ui.treeHoles);
    // A view gets a new selection model along with its model, so this connection has to follow the
    // model setup above.
    connect(ui.treeScans->selectionModel(), &QItemSelectionModel::selectionChanged,
            this, &ToolsDockWidget::OnSelectionChanged);
    // An item view receives its mouse events on its viewport, not on the view itself.
    ui.treeScans->viewport()->installEventFilter(this);
    ui.treeHoles->viewport()->installEventFilter(this);
}

void ToolsDockWidget::retranslate()
{
    ui.retranslateUi(this);
}

void ToolsDockWidget::OnAlgorithmScanSetRequest(QVector<quint64>* scansFrame, QVector<quint64>* scansComposite)
{
    scanModel_->getAlgorithmScanSet(scansFrame, scansComposite);
}

void ToolsDockWidget::OnCheckAll()
{
    if (ui.tabWidget->currentIndex() == 0)
        scanModel_->OnCheckAll();
    else
        ui.treeHoles->selectAll();
}

void ToolsDockWidget::OnUncheckAll()
{
    if (ui.tabWidget->currentIndex() == 0)
        scanModel_->OnUncheckAll();
    else
        ui.treeHoles->clearSelection();
}

// Returns how many holes were selected, not how many were filled. `left` receives what the scene
// reports as remaining, or -1 when the scene was not asked: nothing selected, no rendering or no
// scene.
int ToolsDockWidget::FillHoles(int* left)
{
    if (left)
        *left = -1;
    std::vector<int> holes;
    holeModel_->getSelectedHoles(&holes);
    if (holes.empty())
        return 0;
    if (std::shared_ptr<IModelRendering> rendering = globals_->GetModelRendering())
        if (IModelScene* scene = rendering->GetScene()) {
            const int remaining = scene->FillHoles(holes);
            if (left)
                *left = remaining;
        }
    return static_cast<int>(holes.size());
}

// Only the tree on the tab in front gets its events filtered; a true result keeps the event from
// the tree.
bool ToolsDockWidget::eventFilter(QObject* watched, QEvent* event)
{
    bool inCheckZone = false;
    if (ui.tabWidget->currentIndex() == 1)
        return watched == ui.treeHoles->viewport() &&
               holeModel_->viewEventFilter(watched, event, ui.treeHoles, inCheckZone);
    if (watched == ui.treeScans->viewport())
        return scanModel_->viewEventFilter(watched, event, ui.treeScans, inCheckZone);
    return false;
}

void ToolsDockWidget::hidePreview()
{
    const bool picture = !ui.lblPreview->pixmap(Qt::ReturnByValue).isNull();
    if (!ui.widgetPreview->isVisible() || (!picture && ui.lblPreview->text().isEmpty()))
        return;
    ui.lblPreview->setPixmap(QPixmap());
    ui.lblPreview->setText(QString());
    ui.lblPreview->setToolTip(QString());
    ui.widgetPreview->hide();
    // Gives up the 256 by 256 minimum that showPreview sets for a picture, which would otherwise
    // keep holding space in the dock.
    ui.lblPreview->setMinimumSize(0, 0);
}

void ToolsDockWidget::OnSelectionChanged()
{
    // a preview still being made for the selection before is of no use any more
    ++previewRequest_;
    const QModelIndexList selected = ui.treeScans->selectionModel()->selectedIndexes();
    if (selected.size() != 1 || !selected.first().isValid()) {
        hidePreview();
        return;
    }
    // Sent before the checks below, so a single selected row without a photo is announced too.
    emit DoCurrentChange();
    const quint64 id = selected.first().internalId();
    ModelFrameRecord frame;
    SdkSurfaceInfo info;
    // The order matters: each lookup fills `frame` or `info` before the tests after it read them.
    if (id == 0 || !globals_->GetModelStorage()->GetFrameInfo(id, frame) || !frame.info.isTexture ||
        frame.fromStage9 || !globals_->GetSurfaceStorage()->getSurfaceInfo(id, info) || !info.imageData ||
        !info.imageEncoded || info.imageSize == 0) {
        hidePreview();
        return;
    }
    // The picture is shown no larger than half the screen's width and nine tenths of its height:
    // the photo is decoded no larger than that needs, on a thread of the pool, and shown when it
    // is ready unless another row has been selected by then.
    hidePreview();
    const QRect desktop = QApplication::desktop()->geometry();
    // Multiplying before dividing keeps the integer result close: a desktop of 1920 by 1080 gives
    // a box of 960 by 972.
    const QSize box(desktop.width() / 2, desktop.height() * 9 / 10);
    // The lambda keeps this copy: if request 7 finishes after another selection has raised the
    // counter to 8, its picture is dropped.
    const quint64 request = previewRequest_;
    auto* watcher = new QFutureWatcher<PreviewPicture>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, request] {
        // Deleted later because the watcher is still emitting the signal that runs this code.
        watcher->deleteLater();
        if (request == previewRequest_)
            showPreview(watcher->result());
    });
    // Set after the connection, so that a result which is ready at once is not missed.
    watcher->setFuture(previewPictureLater(copyEncodedPhoto(info, frame.info.number), box));
}

// Ends in one of three ways: a refusal is shown as text, a null image without a refusal hides the
// preview, and anything else is shown as a picture.
void ToolsDockWidget::showPreview(const PreviewPicture& preview)
{
    if (!preview.refusal.isEmpty()) {
        // the preview says why there is no picture, the whole sentence wrapped to the dock's width
        qWarning("%s", qPrintable(preview.refusal));
        ui.lblPreview->setPixmap(QPixmap());
        ui.lblPreview->setToolTip(QString());
        ui.lblPreview->setWordWrap(true);
        ui.lblPreview->setText(preview.refusal);
        ui.lblPreview->setMinimumSize(0, 0);
        ui.widgetPreview->show();
        return;
    }
    if (preview.image.isNull()) {
        hidePreview();
        return;
    }
    // The tool tip carries the larger picture inside its own markup as base64 text, so it needs no
    // file.
    ui.lblPreview->setToolTip(QStringLiteral("<table><td><img src=\"data:image/png;charset=utf-8;base64,") +
                              QString::fromLatin1(preview.png.toBase64()) + QStringLiteral("\"/></table>"));
    ui.lblPreview->setText(QString());
    // The width follows the height: a picture of 960 by 640 becomes 384 by 256.
    ui.lblPreview->setPixmap(QPixmap::fromImage(preview.image.scaledToHeight(256, Qt::FastTransformation)));
    ui.lblPreview->setMinimumSize(256, 256);
    ui.widgetPreview->show();
}
