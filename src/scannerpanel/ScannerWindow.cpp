// Construction of the scanner panel, its status display, the scanner pages and tracking modes,
// and its stored layout.
#include "scannerpanel/ScannerWindow.h"

#include <QActionGroup>
#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include "scannerpanel/ScannerSettingsFiles.h"
#include "scannerpanel/XmlSettingsFormat.h"

using scanner::SharedScanner;

// Resources of a static library are registered by name.
static void registerPanelResources()
{
    // The macro declares an external function, so it has to be used outside any namespace; that is
    // why this helper stands apart from the ones below.
    Q_INIT_RESOURCE(scanner_panel);
}

namespace {

// Builds the dot as an SVG and returns it as a data URI, which setStatusText can use directly as
// the image source in the label's rich text, with no file or resource behind it.
QString dotMark(const char* colour)
{
    const QByteArray svg = QStringLiteral("<svg viewBox=\"0 0 96 96\"><circle cx=\"5e1\" cy=\"5e1\" r=\"2e1\" fill=\"%1\"/></svg>")
                               .arg(QLatin1String(colour))
                               .toUtf8();
    return QLatin1String("data:image/svg;charset=utf8;base64,") + QString::fromLatin1(svg.toBase64());
}

// Returns the action's picture as a PNG data URI for the status label. An icon that lists no sizes
// is drawn at 16 x 16. The picture is read at each call, so it is the inverted one once
// invertActionIcons has run.
QString iconMark(const QAction* action)
{
    const QIcon icon = action->icon();
    const QList<QSize> sizes = icon.availableSizes();
    const QPixmap pixmap = icon.pixmap(sizes.isEmpty() ? QSize(16, 16) : sizes.first(), QIcon::Normal, QIcon::Off);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "PNG");
    return QLatin1String("data:image/png;charset=utf8;base64,") + QString::fromLatin1(png.toBase64());
}

} // namespace

// The order of the steps matters: the widgets must exist before their icons are inverted and
// grouped, the status label before the first status is shown, and the first page and mode are set
// before the signals are connected. The program's folder is its path without the last part:
// "C:/App/bin/scanner.exe" gives "C:/App/bin". The pointer argument has been moved from, so the
// body uses the member, which may be null.
ScannerWindow::ScannerWindow(std::shared_ptr<SharedScanner> shared, QString scannerAppPath, QWidget* parent)
    : QMainWindow(parent, Qt::WindowFlags()), sharedScanner(std::move(shared)),
      scannerAppDirPath(scannerAppPath.section(QLatin1Char('/'), 0, -2)), projectSuffix(QStringLiteral(".zemko")),
      settings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
               QCoreApplication::applicationName()),
      windowStateKey(QStringLiteral("ScannerWindowState")), scansDirKey(QStringLiteral("ScansDir")),
      // the organisation's own settings, which the scanner program shares
      organizationSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName())
{
    registerPanelResources();
    ui.setupUi(this);

    // The format must be registered first, because both folder lookups open their files with it.
    const QSettings::Format xml = registerXmlSettingsFormat();
    scansDir.setPath(scannersettings::scansFolder(scannerAppDirPath, organizationSettings, xml));
    calibrationDirPath = scannersettings::calibrationFolder(scannerAppDirPath, xml);

    invertActionIcons();

    pageActionGroup = new QActionGroup(this);
    pageActionGroup->setExclusive(true);
    for (QAction* action : {ui.aStop, ui.aPreview, ui.aRecord})
        pageActionGroup->addAction(action);
    trackingActionGroup = new QActionGroup(this);
    trackingActionGroup->setExclusive(true);
    for (QAction* action : {ui.aGeometryTracking, ui.aMarkersTracking, ui.aTextureTracking})
        trackingActionGroup->addAction(action);

    scansMenu = new QMenu(tr("Scans"), this);
    scansMenu->addSeparator();
    openFolderAction = scansMenu->addAction(tr("Open Folder"));
    openFolderAction->setShortcut(QKeySequence());
    connect(openFolderAction, &QAction::triggered, this, &ScannerWindow::openScansFolder);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    ui.statusbar->setSizeGripEnabled(false);
    statusLabel->setTextFormat(Qt::RichText);
    statusLabel->setAlignment(Qt::AlignLeft);
    ui.statusbar->addWidget(statusLabel, 100);

    // The groups are not connected yet: these only check the matching actions and show the status.
    setStatusText(SharedScanner::stNone, QString());
    if (sharedScanner) {
        setCurrentPage(sharedScanner->currentPage());
        setTrackingMode(sharedScanner->trackingMode());
    }

    connectScansList();
    connect(ui.aUpdateCalibration, &QAction::triggered, this, &ScannerWindow::onUpdateCalibration);
    connectSharedState();

    // Taken before the stored layout is applied, so that loadDefaultWindowState can return to the
    // layout the panel was built with.
    defaultWindowState = saveState(0);
    loadWindowState();
    // The first listing waits half a second, until the event loop runs; with the panel as context,
    // the timer is dropped if the panel is destroyed before then.
    QTimer::singleShot(500, this, &ScannerWindow::updateScansDir);
}

// The panel's pictures are drawn light for a dark background; inverted they suit the panel's
// base colour. The power switch keeps its colours.
void ScannerWindow::invertActionIcons()
{
    QSize size(16, 16);
    if (auto* button = qobject_cast<QToolButton*>(ui.toolBarPower->widgetForAction(ui.aPower)))
        size = button->iconSize();
    // Only actions that exist by now are covered; those added to the panel later keep their icons.
    // A second call would invert the pictures back.
    for (QAction* action : findChildren<QAction*>()) {
        if (action == ui.aPower || action->icon().isNull())
            continue;
        QImage image = action->icon().pixmap(size, QIcon::Normal, QIcon::Off).toImage();
        // InvertRgb leaves the alpha channel alone, so transparent areas stay transparent.
        image.invertPixels(QImage::InvertRgb);
        action->setIcon(QIcon(QPixmap::fromImage(image)));
    }
}

// Connects both directions: the user's clicks go to the shared scanner, and its change signals
// come back to the buttons and the status. Without a shared scanner only the local connections are
// made.
void ScannerWindow::connectSharedState()
{
    SharedScanner* shared = sharedScanner.get();
    connect(pageActionGroup, &QActionGroup::triggered, this, [this](QAction* a) { onPageTriggered(a); });
    connect(trackingActionGroup, &QActionGroup::triggered, this, [this](QAction* a) { onTrackingTriggered(a); });
    // The signal is toggled, so it also fires when setChecked below changes the switch, not just
    // on a click.
    connect(ui.aPower, &QAction::toggled, this, [this](bool checked) {
        if (sharedScanner) {
            if (checked)
                sharedScanner->start();
            else
                sharedScanner->stop();
        }
        // Blocks further switching while the request is under way; showing a connected or ready
        // status enables the switch again.
        ui.aPower->setEnabled(false);
    });
    if (!shared)
        return;
    // Once the scanner program has ended, the list stops following the scans folder.
    connect(shared, &SharedScanner::terminated, this,
            [this] { disconnect(this, &ScannerWindow::scansDirChanged, nullptr, nullptr); });
    connect(shared, &SharedScanner::isStartedChanged, this, [this](bool value) { ui.aPower->setChecked(value); });
    // The check runs three seconds after initialisation and reads the status at that moment, so a
    // calibration request that has gone by then raises no warning.
    connect(shared, &SharedScanner::isInitedChanged, this, [this](bool value) {
        if (value)
            QTimer::singleShot(3000, Qt::CoarseTimer, this, &ScannerWindow::onCheckCalibration);
    });
    connect(shared, &SharedScanner::isValidVersionChanged, this, &ScannerWindow::onCheckValidation);
    connect(shared, &SharedScanner::statusChanged, this, qOverload<SharedScanner::StatusType>(&ScannerWindow::setStatus));
    connect(shared, &SharedScanner::isInitedChanged, this, &ScannerWindow::onInited);
    connect(shared, &SharedScanner::currentPageChanged, this, &ScannerWindow::setCurrentPage);
    connect(shared, &SharedScanner::trackingModeChanged, this, &ScannerWindow::setTrackingMode);
    connect(shared, &SharedScanner::scanDirChanged, this, [this](const QString& value) {
        scansDir.setPath(value);
        updateScansDir();
    });
}

void ScannerWindow::onPageTriggered(QAction* a)
{
    // Recording can be chosen only from the preview page; on the main page and while recording its
    // button is disabled.
    ui.aRecord->setEnabled(a == ui.aPreview);
    ui.toolBarMode->setEnabled(a != ui.aRecord && sharedScanner && sharedScanner->isInited());
    SharedScanner::CurrentPage page = SharedScanner::cpNone;
    if (a == ui.aStop)
        page = SharedScanner::cpMain;
    else if (a == ui.aPreview)
        page = SharedScanner::cpPreview;
    else if (a == ui.aRecord)
        page = SharedScanner::cpScan;
    // This comparison ends the round trip: setCurrentPage passes the page on and then triggers the
    // action, which leads back here. It relies on currentPage() already giving the new page by
    // then; otherwise the two methods would call each other again.
    if (sharedScanner && page != sharedScanner->currentPage())
        setCurrentPage(page);
}

void ScannerWindow::onTrackingTriggered(QAction* a)
{
    // Geometry is the starting value, so its action needs no branch of its own.
    SharedScanner::TrackingMode mode = SharedScanner::tmGeometry;
    if (a == ui.aMarkersTracking)
        mode = SharedScanner::tmMarkers;
    else if (a == ui.aTextureTracking)
        mode = SharedScanner::tmTexture;
    // As with the pages, the comparison stops the loop through setTrackingMode, which triggers the
    // action again.
    if (sharedScanner && mode != sharedScanner->trackingMode())
        setTrackingMode(mode);
}

void ScannerWindow::setStatus(SharedScanner::StatusType type)
{
    setStatusText(type, QString());
}

void ScannerWindow::setStatusText(SharedScanner::StatusType type, QString text)
{
    // Repeating a status without a text changes nothing, so a special text shown for it stays. A
    // repeated status with a text is drawn again. lastStatus starts as stDisconnected, so the
    // constructor's first call with stNone gets past this test and fills the label.
    if (type == lastStatus && text.isEmpty())
        return;
    // The mark takes 70 % of the label's height, rounded: a height of 17 gives 11.9, and so 12
    // pixels.
    int size = static_cast<int>(statusLabel->height() * 0.7 + 0.5);
    QString mark;
    switch (type) {
    case SharedScanner::stNone:
    case SharedScanner::stDisconnected:
        mark = dotMark("#F44336");
        if (text.isEmpty())
            text = tr("Disconnected");
        // The power switch follows the connection: disabled here, enabled for the connected and
        // ready statuses, and left as it is by the others.
        ui.aPower->setEnabled(false);
        break;
    case SharedScanner::stConnected:
        mark = dotMark("#FF9800");
        if (text.isEmpty())
            text = tr("Connected");
        ui.aPower->setEnabled(true);
        break;
    case SharedScanner::stReady:
        mark = dotMark("#6CE26C");
        text = tr("Ready");
        ui.aPower->setEnabled(true);
        break;
    case SharedScanner::stPreviewing:
        mark = iconMark(ui.aPreview);
        if (text.isEmpty())
            text = tr("Previewing");
        break;
    case SharedScanner::stRecording:
        mark = iconMark(ui.aRecord);
        if (text.isEmpty())
            text = tr("Scanning");
        break;
    case SharedScanner::stRequireCalibration:
        mark = iconMark(ui.aUpdateCalibration);
        if (text.isEmpty())
            text = tr("Please update Calibration");
        break;
    default:
        // an empty picture that takes no room
        mark = QStringLiteral("data:image/svg;charset=utf8;base64,PHN2ZyB2aWV3Qm94PSIwIDAgMSAxIi8+DQo");
        size = 0;
        break;
    }
    lastStatus = type;
    // The three values are inserted in one pass, so a "%1" inside the text is not replaced. "%2"
    // appears twice to keep the mark square.
    statusLabel->setText(QStringLiteral("<table><tr><td valign=\"middle\"><img width=\"%2\" height=\"%2\" align=\"left\" "
                                        "src=\"%1\"><td> %3</td></tr></table>")
                             .arg(mark, QString::number(size), text));
}

// Serves both the user's choice and changes reported by the shared scanner. The page is passed on
// before the action is triggered, since onPageTriggered compares the two. A page without a case,
// such as cpNone, is passed on but leaves the buttons and status alone.
void ScannerWindow::setCurrentPage(SharedScanner::CurrentPage page)
{
    if (sharedScanner)
        sharedScanner->setCurrentPage(page);
    switch (page) {
    case SharedScanner::cpMain:
        ui.aStop->trigger();
        setStatusText(SharedScanner::stReady);
        // Back on the main page the folder is listed again, so that a project saved in the
        // meantime can appear.
        updateScansDir();
        break;
    case SharedScanner::cpPreview:
        ui.aPreview->trigger();
        setStatusText(SharedScanner::stPreviewing);
        break;
    case SharedScanner::cpScan:
        ui.aRecord->trigger();
        setStatusText(SharedScanner::stRecording);
        break;
    default:
        break;
    }
}

void ScannerWindow::setTrackingMode(SharedScanner::TrackingMode mode)
{
    // The mode is written only when the stored state differs, so a change that came from the
    // shared state is not written back to it.
    if (sharedScanner && sharedScanner->state().value(SharedScanner::ssTrackingMode) != QVariant(static_cast<int>(mode)))
        sharedScanner->updateState(SharedScanner::ssTrackingMode, static_cast<int>(mode), false);
    switch (mode) {
    case SharedScanner::tmGeometry:
        ui.aGeometryTracking->trigger();
        break;
    case SharedScanner::tmMarkers:
        ui.aMarkersTracking->trigger();
        break;
    case SharedScanner::tmTexture:
        ui.aTextureTracking->trigger();
        break;
    default:
        break;
    }
}

void ScannerWindow::onInited(bool inited)
{
    // onPageTriggered also sets the mode toolbar, so whichever of the two ran last decides its
    // state.
    ui.toolBarScan->setEnabled(inited);
    ui.toolBarMode->setEnabled(inited);
}

void ScannerWindow::setAvailability(bool idle, bool scannerInactive)
{
    setEnabled(idle);
    // The main window places this menu in its own menu bar, where disabling the panel does not
    // reach it, so its action is set separately.
    scansMenu->menuAction()->setEnabled(idle && scannerInactive);
    ui.aUpdateCalibration->setEnabled(idle && scannerInactive);
}

void ScannerWindow::retranslate()
{
    ui.retranslateUi(this);
    // retranslateUi covers only what the form file describes; the menu and actions made in code
    // need their texts set here. refreshAction must have been created before this is called.
    scansMenu->setTitle(tr("Scans"));
    openFolderAction->setText(tr("Open Folder"));
    refreshAction->setText(tr("Refresh"));
}

void ScannerWindow::saveWindowState()
{
    // The state is stored as hexadecimal text, which loadWindowState decodes. The version number 0
    // must be the same in saving and restoring, or restoreState rejects the data.
    settings.setValue(windowStateKey, saveState(0).toHex());
    settings.sync();
}

void ScannerWindow::loadWindowState()
{
    // With nothing stored the array is empty; restoreState then fails and the current layout
    // stays.
    restoreState(QByteArray::fromHex(settings.value(windowStateKey).toByteArray()), 0);
}

void ScannerWindow::loadDefaultWindowState()
{
    restoreState(defaultWindowState, 0);
}

QString ScannerWindow::normalizePath(QString path)
{
    return scannersettings::normalizePath(path);
}

bool ScannerWindow::event(QEvent* e)
{
    // The folder can change while the user works elsewhere, so the list is refreshed each time the
    // panel is shown or its window becomes active. The event still goes on to the base class.
    if (e->type() == QEvent::Show || e->type() == QEvent::WindowActivate)
        updateScansDir();
    return QMainWindow::event(e);
}

void ScannerWindow::closeEvent(QCloseEvent* event)
{
    // The layout is saved before the base class handles the close, while it is still as the user
    // left it.
    saveWindowState();
    QMainWindow::closeEvent(event);
}
