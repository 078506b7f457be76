// The Help menu: the user manual of the chosen language, and the About box with the product,
// the libraries the program is built with, and the free main and video memory.
#include "window/mirvan3d.h"

#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <Eigen/Core>
#include <OpenMesh/Core/System/config.h>
#include <boost/version.hpp>
#include <google/protobuf/stubs/common.h>
#include <nanoflann.hpp>
#include <oneapi/tbb/version.h>
#include <opencv2/core/version.hpp>
#include <openssl/opensslv.h>
#include <zlib.h>

#include "platform/DesktopPlatform.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "settings/ISettings.h"

#ifndef TESSIK_REVISION
// Opens the manual in the best language at hand and shows a modal About box. The box joins product
// data from QCoreApplication with a list of libraries whose versions come from their headers'
// macros at compile time. While it is open, a timer calls OnSetAvailableMemory each second, which
// writes into the label that memoryLabel points to. That pointer is valid just for the life of the
// box, so About sets it before the first call and clears it after the last. The revision defined
// here is a fallback for builds that pass none.
#define TESSIK_REVISION "local"
#endif

namespace {

// The memory-information queries of the NVIDIA and ATI extensions (kilobytes).
constexpr GLenum kNvidiaFreeVideoMemory = 0x9049;
// The ATI query fills four integers, which is why OnSetAvailableMemory hands over an array of four
// although it shows the first alone.
constexpr GLenum kAtiTextureFreeMemory = 0x87FC;

struct Library {
    QString name;
    QString version;
    // Serves as both the target and the visible text of the link in the About box.
    QString site;
};

QString dotted(int major, int minor, int patch)
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

// Every outside library the program is built with, in the versions it was built against.
QList<Library> builtWithLibraries()
{
    // Boost writes its version with underscores: "1_74" becomes "1.74".
    const QString boost = QStringLiteral(BOOST_LIB_VERSION).replace(QLatin1Char('_'), QLatin1Char('.'));
    // Several headers pack the version into one number, which is taken apart here. OpenMesh keeps
    // major and minor in bytes: 0x90000 gives "9.0". nanoflann uses four bits each for minor and
    // patch: 0x150 gives "1.5.0". Protocol Buffers uses groups of three decimal digits: 3021012
    // gives "3.21.12".
    return {
        {QStringLiteral("Qt"), QStringLiteral(QT_VERSION_STR), QStringLiteral("https://www.qt.io")},
        {QStringLiteral("OpenCV"), QStringLiteral(CV_VERSION), QStringLiteral("https://opencv.org")},
        {QStringLiteral("Eigen"), dotted(EIGEN_WORLD_VERSION, EIGEN_MAJOR_VERSION, EIGEN_MINOR_VERSION),
         QStringLiteral("https://eigen.tuxfamily.org")},
        {QStringLiteral("Boost"), boost, QStringLiteral("https://www.boost.org")},
        {QStringLiteral("oneTBB"), QStringLiteral("%1.%2").arg(TBB_VERSION_MAJOR).arg(TBB_VERSION_MINOR),
         QStringLiteral("https://github.com/oneapi-src/oneTBB")},
        {QStringLiteral("OpenMesh"),
         QStringLiteral("%1.%2").arg((OM_VERSION >> 16) & 0xff).arg((OM_VERSION >> 8) & 0xff),
         QStringLiteral("https://www.graphics.rwth-aachen.de/software/openmesh/")},
        {QStringLiteral("nanoflann"),
         dotted(NANOFLANN_VERSION >> 8, (NANOFLANN_VERSION >> 4) & 0xf, NANOFLANN_VERSION & 0xf),
         QStringLiteral("https://github.com/jlblancoc/nanoflann")},
        {QStringLiteral("Protocol Buffers"),
         dotted(GOOGLE_PROTOBUF_VERSION / 1000000, GOOGLE_PROTOBUF_VERSION / 1000 % 1000, GOOGLE_PROTOBUF_VERSION % 1000),
         QStringLiteral("https://protobuf.dev")},
        {QStringLiteral("OpenSSL"), dotted(OPENSSL_VERSION_MAJOR, OPENSSL_VERSION_MINOR, OPENSSL_VERSION_PATCH),
         QStringLiteral("https://www.openssl.org")},
        {QStringLiteral("zlib and minizip"), QStringLiteral(ZLIB_VERSION), QStringLiteral("https://zlib.net")},
    };
}

} // namespace

// Tries the stored language first, then the system's languages in the user's order of preference,
// and takes the first for which a manual exists. The English path is the fallback and is opened
// without a check that the file is there.
void mirvan3d::ShowManual()
{
    const QString manual = globals->GetSettings()->GetPath(PathManualTemplate);
    QStringList candidates;
    const QString stored = windowSettings.value(globals->GetName(globalTables::NameLanguage)).toString();
    if (!stored.isEmpty())
        candidates << stored;
    candidates << QLocale::system().uiLanguages();
    QString path = manual.arg(QStringLiteral("english"));
    for (const QString& candidate : candidates) {
        // Manuals are named by the English name of the language in small letters, without the
        // country: "de_DE" and "de_AT" both lead to "german".
        const QString language = QLocale::languageToString(QLocale(candidate).language()).toLower();
        if (QFileInfo::exists(manual.arg(language))) {
            path = manual.arg(language);
            break;
        }
    }
    desktopPlatform().openUrl(QUrl::fromLocalFile(path));
}

void mirvan3d::About()
{
    QPointer<QDialog> box = new QDialog(this);
    box->setWindowTitle(ui.actionAbout->text());
    box->setWindowFlags(box->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    box->setFixedSize(440, 470);
    // With this attribute the dialog is deleted by the time exec() returns, together with its
    // child widgets, so nothing after that call may touch box, browser or the label.
    box->setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(box);
    auto* browser = new QTextBrowser(box);
    browser->setReadOnly(true);
    browser->setFrameShape(QFrame::NoFrame);
    browser->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    browser->setOpenExternalLinks(true);
    QPalette colours = browser->palette();
    // The browser takes the window's background colour, so its text looks like part of the dialog
    // and not like an input field.
    colours.setColor(QPalette::Base, palette().color(QPalette::Window));
    colours.setColor(QPalette::Text, palette().color(QPalette::Text));
    browser->setPalette(colours);
    layout->addWidget(browser);

    auto* row = new QHBoxLayout;
    memoryLabel = new QLabel(box);
    row->addWidget(memoryLabel);
    row->addStretch();
    auto* close = new QPushButton(globals->GetText(globalTables::TextClose), box);
    close->setFixedWidth(100);
    connect(close, &QAbstractButton::clicked, box, &QWidget::close);
    row->addWidget(close);
    layout->addLayout(row);

    const QString domain = QCoreApplication::organizationDomain();
    // All eight values go into a single arg() call, which replaces the markers in one pass; a
    // percent sign inside a value is not taken for another marker. The product values are escaped
    // because they land in HTML.
    QString html = QStringLiteral(
                       "<table><tr><td><img src=\":/pic/tessik.png\" width=\"128\" height=\"128\" align=\"left\"></td>"
                       "<td style=\"padding-left:16px;padding-top:2px;\">"
                       "<b><font size=\"5\">%1 %2</font></b><br>%3<br>%4 %5 &copy; 2014-2024<br>#%6<br><br>"
                       "%1<br><a href=\"mailto:support@%7\">support@%7</a><br><a href=\"https://www.%7\">www.%7</a>"
                       "</td></tr></table><br><br><b>%8</b><ul type=\"disc\">")
                       .arg(QCoreApplication::organizationName().toHtmlEscaped(),
                            QCoreApplication::applicationName().toHtmlEscaped(), tr("3D Scan Processing Software"),
                            tr("Version"), QCoreApplication::applicationVersion().toHtmlEscaped(),
                            QStringLiteral(TESSIK_REVISION), domain.toHtmlEscaped(),
                            tr("This program uses the following libraries:"));
    for (const Library& library : builtWithLibraries())
        html += QStringLiteral("<li>%1 %2 <small>(<a href=\"%3\">%3</a>)</small></li>")
                    .arg(library.name, library.version, library.site);
    html += QStringLiteral("</ul>");
    browser->setHtml(html);

    // Fills the label at once; the timer's first tick comes a second later.
    OnSetAvailableMemory();
    QTimer refresh;
    refresh.setInterval(1000);
    connect(&refresh, &QTimer::timeout, this, &mirvan3d::OnSetAvailableMemory);
    refresh.start();
    // exec() runs its own event loop, which is what lets the timer fire while this function waits.
    box->exec();
    refresh.stop();
    // The label went with the dialog. OnSetAvailableMemory tests this pointer, so it must not keep
    // the old address.
    memoryLabel = nullptr;
}

void mirvan3d::OnSetAvailableMemory()
{
    if (!memoryLabel)
        return;
    // Only queries the driver offers are asked: another would leave a GL error behind.
    GLint video[4] = {-1, -1, -1, -1};
    // The queries need a context that is current at this moment. Without one, or with neither
    // extension, video[0] stays -1, and the integer division below turns that into 0 Mb.
    if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
        if (context->hasExtension(QByteArrayLiteral("GL_NVX_gpu_memory_info")))
            context->functions()->glGetIntegerv(kNvidiaFreeVideoMemory, video);
        // Asked just when the first query gave no figure, so an answer already received is not
        // overwritten.
        if (video[0] == -1 && context->hasExtension(QByteArrayLiteral("GL_ATI_meminfo")))
            context->functions()->glGetIntegerv(kAtiTextureFreeMemory, video);
    }
    // The shift turns bytes into kilobytes, the unit of the video figures, so both are divided by
    // 1024 below: 8589934592 bytes become 8388608 and are shown as 8192 Mb.
    const qint64 mainKilobytes = static_cast<qint64>(desktopPlatform().availableMemory() >> 10);
    // Each arg() fills the lowest marker still left, so the colour comes last in the chain
    // although %5 stands first in the text.
    memoryLabel->setText(
        QStringLiteral("<font size=1 color=\"%5\"><table><tr><td>%1: <td>%2<td> Mb<tr><td>%3: <td>%4<td> Mb</table></font>")
            .arg(tr("Free RAM"))
            .arg(mainKilobytes / 1024)
            .arg(tr("Free VRAM"))
            .arg(video[0] / 1024)
            .arg(palette().color(QPalette::Current, QPalette::Mid).name()));
}
