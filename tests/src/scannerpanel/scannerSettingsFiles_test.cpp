#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "panelTests.h"
#include "scannerpanel/ScannerSettingsFiles.h"
#include "scannerpanel/ScannerWindow.h"
#include "scannerpanel/XmlSettingsFormat.h"
#include "support/testSupport.h"

using paneltest::writeFile;

namespace {

QSettings::SettingsMap readDocument(const QByteArray& xml)
{
    QBuffer buffer;
    buffer.setData(xml);
    buffer.open(QIODevice::ReadOnly);
    QSettings::SettingsMap map;
    EXPECT_TRUE(readXmlSettingsFile(buffer, map));
    return map;
}

QString text(const QSettings::SettingsMap& map)
{
    QStringList out;
    for (auto it = map.begin(); it != map.end(); ++it)
        out << it.key() + QLatin1Char('=') + it.value().toString();
    return out.join(QLatin1Char(' '));
}

} // namespace

TEST(XmlSettingsFormat, ElementsWithTextBecomeDottedKeys)
{
    const struct {
        const char* xml;
        const char* keys;
    } cases[] = {
        {"<Core><Scans><Dir>\n   ../Scans  \n</Dir></Scans></Core>", "Core.Scans.Dir=../Scans"},
        // elements holding only children, empty elements and white space give no key
        {"<a><b><c>1</c></b><e/><f></f><g>  \n </g></a>", "a.b.c=1"},
        // attributes, processing instructions and the document type play no part
        {"<?xml version=\"1.0\"?><!DOCTYPE a><?pi x?><a v=\"9\">t</a>", "a=t"},
        // a comment right after the start tag is the element's value
        {"<a><!-- note --><b>x</b></a>", "a=note a.b=x"},
        // only the text right after the start tag counts; a later element of the same path wins
        {"<a><b>1</b>tail<b>2</b></a>", "a.b=2"},
        {"<a><![CDATA[ raw ]]></a>", "a=raw"},
        // reading stops at a parse error, keeping what came before
        {"<a><b>1</b><c>2</a><d>3</d>", "a.b=1 a.c=2"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(readDocument(c.xml)).toStdString(), c.keys) << c.xml;
}

TEST(XmlSettingsFormat, SettingsFilesAreReadWithoutRegardToCase)
{
    testsupport::TempDir temp;
    const QString path = QString::fromStdString(temp.path()) + QLatin1String("/DESKTOP.xml");
    writeFile(path, "<?xml version=\"1.0\"?>\n<Core>\n  <Scans>\n    <Dir>D:/Scans</Dir>\n  </Scans>\n</Core>\n");
    // one format for every panel made in a run: the toolkit has room for only 16
    const QSettings::Format format = registerXmlSettingsFormat();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(registerXmlSettingsFormat(), format);
    ASSERT_NE(format, QSettings::InvalidFormat);
    const QSettings settings(path, format);
    EXPECT_EQ(settings.allKeys(), QStringList{QStringLiteral("Core.Scans.Dir")});
    for (const char* key : {"CORE.SCANS.DIR", "core.scans.dir", "Core.Scans.Dir"})
        EXPECT_EQ(xmlSettingsValue(settings, QLatin1String(key)).toString(), QStringLiteral("D:/Scans")) << key;
    EXPECT_EQ(xmlSettingsValue(settings, QStringLiteral("Core.Scans"), 7).toInt(), 7);
}

TEST(XmlSettingsFormat, WritingSharesCommonElementsAndReadsBack)
{
    QSettings::SettingsMap map;
    map.insert(QStringLiteral("a.b"), QStringLiteral("1"));
    map.insert(QStringLiteral("a.b.c"), 2);
    map.insert(QStringLiteral("a.d"), QStringLiteral("3"));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(writeXmlSettingsFile(buffer, map));
    const QString xml = QString::fromUtf8(buffer.data());
    EXPECT_TRUE(xml.startsWith(QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"))) << xml.toStdString();
    EXPECT_EQ(xml.count(QLatin1String("<a>")), 1) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QLatin1String("<b>1<c>2</c>"))) << xml.toStdString();
    EXPECT_EQ(text(readDocument(buffer.data())), QStringLiteral("a.b=1 a.b.c=2 a.d=3"));
}

TEST(ScannerSettingsFiles, FoldersResolveAgainstTheScannerProgramsFolder)
{
    testsupport::TempDir temp;
    const QString root = QString::fromStdString(temp.path());
    const QString app = root + QLatin1String("/program/scanner");
    QDir().mkpath(app);
    const QSettings::Format xml = registerXmlSettingsFormat();
    QSettings organisation(root + QLatin1String("/organisation.ini"), QSettings::IniFormat);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);

    // without settings files: the defaults, next to the scanner program's folder
    EXPECT_EQ(scannersettings::scansFolder(app, organisation, xml), root + QLatin1String("/program/Scans"));
    EXPECT_EQ(QDir::cleanPath(scannersettings::calibrationFolder(app, xml)), root + QLatin1String("/program/device"));

    const struct {
        const char* value;
        QString folder;
    } scans[] = {
        {"|documents|/Scans", documents + QLatin1String("/Scans")},
        {"./mine/../Scans2/", app + QLatin1String("/Scans2")},
        {"Scans", QStringLiteral("Scans")}, // stays relative to the working folder
        {"/data/scans", QStringLiteral("/data/scans")},
    };
    for (const auto& c : scans) {
        // a file of its own each time: the toolkit caches what it read of a settings file
        const QString caseApp = app + QLatin1String("/case/") + QString::number(&c - scans);
        writeFile(caseApp + QLatin1String("/DESKTOP.xml"),
                  QByteArray("<Core><Scans><Dir>") + c.value + "</Dir></Scans></Core>");
        EXPECT_EQ(scannersettings::scansFolder(caseApp, organisation, xml), QString(c.folder).replace(app, caseApp))
            << c.value;
    }
    // the organisation's value wins over the file
    organisation.setValue(QStringLiteral("ScansDir"), QStringLiteral("../Other"));
    EXPECT_EQ(scannersettings::scansFolder(app, organisation, xml), root + QLatin1String("/program/Other"));

    // the calibration value stays inside the scanner program's folder, even when absolute
    writeFile(app + QLatin1String("/Settings.xml"),
              "<Core><Reconstruction><CalibrationFile>/cal/x/..</CalibrationFile></Reconstruction></Core>");
    EXPECT_EQ(QDir::cleanPath(scannersettings::calibrationFolder(app, xml)), app + QLatin1String("/cal"));

    EXPECT_EQ(ScannerWindow::normalizePath(QStringLiteral("|DOCUMENTS|/x/./y/")), documents + QLatin1String("/x/y"));
}
