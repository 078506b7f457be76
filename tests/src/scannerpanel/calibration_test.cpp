/*
 * Checks how the scanner panel reports a missing calibration and imports calibration files. Each
 * test plays the scanner program by writing to the shared record through a Peer, then calls read()
 * so the application's side takes up the change. ModalAnswers must exist before the panel call
 * that opens a dialog, because it answers while that call is still running; afterwards the tests
 * compare the dialog texts, the files and the record.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <sys/stat.h>

#include "panelTests.h"

using paneltest::chooseFile;
using paneltest::ModalAnswers;
using paneltest::PanelFixture;
using paneltest::Peer;
using paneltest::press;
using paneltest::readFile;
using paneltest::writeFile;
using scanner::SharedScanner;

namespace {

const char* const missingCalibration = "Calibration is not available.\nDo you want update it now?\n\n"
                                       "(Scanner cannot working without correct calibration)";

// The scanner program reports a missing calibration (its calibration kind goes to 0).
void reportMissingCalibration(PanelFixture& f)
{
    Peer peer;
    // The kind is first read as 1 and then as 0, so the application's side sees it drop instead of
    // finding 0 from the start. A failed assertion here ends only this helper, not the calling
    // test.
    peer.set(SharedScanner::ssType, 1);
    f.shared->read();
    peer.set(SharedScanner::ssType, 0);
    f.shared->read();
    ASSERT_EQ(f.shared->status(), SharedScanner::stRequireCalibration);
}

} // namespace

TEST(Calibration, AMissingCalibrationIsReportedOnlyWhenTheScannerSaysSo)
{
    PanelFixture f;
    {
        // The answer is there only in case a dialog does open, so that a failure shows up in the
        // list instead of blocking the test.
        ModalAnswers answers({press(QMessageBox::No)});
        f.panel->onCheckCalibration();
        EXPECT_TRUE(answers.shown.isEmpty());
    }
    reportMissingCalibration(f);
    ModalAnswers answers({press(QMessageBox::No)});
    f.panel->onCheckCalibration();
    EXPECT_EQ(answers.shown, QStringList{QLatin1String(missingCalibration)});
    EXPECT_EQ(f.statusText(), QStringLiteral("Please update Calibration"));

    // another protocol version of the scanner program
    ModalAnswers version({press(QMessageBox::Ok)});
    // No panel method is called this time: reading the changed version is enough to bring up the
    // message. The earlier answers object is still alive but has none left, so only the new one
    // responds.
    Peer().set(SharedScanner::ssSharedVersion, 6);
    f.shared->read();
    EXPECT_EQ(version.shown, QStringList{QStringLiteral("Wrong version of software is used.\nPlease update software.")});
}

TEST(Calibration, ImportCopiesIntoTheCalibrationFolderWithoutReplacing)
{
    PanelFixture f;
    const QString source = f.root() + QLatin1String("/from");
    writeFile(source + QLatin1String("/one.info"), "first");
    const QString target = f.root() + QLatin1String("/program/device");
    ASSERT_FALSE(QFileInfo::exists(target));

    // answering Yes to the question goes on to the import; the folder is made on the way
    reportMissingCalibration(f);
    {
        // Three dialogs follow one another: the question, the file dialog and the result, whose
        // text is therefore at index 2. value() gives an empty string if fewer were shown, so the
        // comparison fails without an out-of-range access.
        ModalAnswers answers({press(QMessageBox::Yes), chooseFile(source + QLatin1String("/one.info")),
                              press(QMessageBox::Ok)});
        f.panel->onCheckCalibration();
        EXPECT_TRUE(answers.allUsed());
        EXPECT_EQ(answers.shown.value(2), QStringLiteral("Calibration updated"));
    }
    EXPECT_EQ(readFile(target + QLatin1String("/one.info")), QByteArray("first"));
    EXPECT_FALSE(Peer().value(SharedScanner::ssIsStarted).toBool()) << "a stopped scanner stays stopped";

    // the next dialog starts in the folder of the last import; an existing file stays as it is
    writeFile(source + QLatin1String("/one.info"), "second");
    {
        ModalAnswers answers({chooseFile(source + QLatin1String("/one.info")), press(QMessageBox::Ok)});
        f.panel->onUpdateCalibration();
        EXPECT_EQ(answers.shown, (QStringList{QStringLiteral("file dialog in ") + source,
                                              QStringLiteral("This calibration file already exists")}));
    }
    EXPECT_EQ(readFile(target + QLatin1String("/one.info")), QByteArray("first"));

    // cancelling changes nothing; a pipe is not read
    {
        ModalAnswers answers({chooseFile(QString())});
        f.panel->onUpdateCalibration();
        EXPECT_EQ(answers.shown.size(), 1);
    }
    ::mkfifo(QFile::encodeName(source + QLatin1String("/pipe.corr")).constData(), 0600);
    {
        // Opening a pipe for reading blocks until a writer appears, and here there is none, so an
        // import that tried to read it would hang the test.
        ModalAnswers answers({chooseFile(source + QLatin1String("/pipe.corr")), press(QMessageBox::Ok)});
        f.panel->onUpdateCalibration();
        EXPECT_EQ(answers.shown.value(1), QStringLiteral("Unable to copy file: \n") + target);
    }
    EXPECT_FALSE(QFileInfo::exists(target + QLatin1String("/pipe.corr")));
}

TEST(Calibration, ImportIntoARunningScannerRestartsIt)
{
    PanelFixture f;
    writeFile(f.root() + QLatin1String("/two.corr"), "2");
    Peer peer;
    peer.set(SharedScanner::ssIsStarted, true);
    f.shared->read();
    ModalAnswers answers({chooseFile(f.root() + QLatin1String("/two.corr")), press(QMessageBox::Ok)});
    f.panel->onUpdateCalibration();
    EXPECT_EQ(answers.shown.value(1), QStringLiteral("Calibration updated\n(Scanner will be restarted)"));
    // The flag is already cleared when the import returns, and comes back later by itself. The
    // wait of up to 6 seconds covers that second half of the restart.
    EXPECT_FALSE(peer.value(SharedScanner::ssIsStarted).toBool());
    EXPECT_TRUE(paneltest::waitFor([&] { return peer.value(SharedScanner::ssIsStarted).toBool(); }, 6000));
}

TEST(Calibration, ACalibrationFolderThatCannotBeMadeIsReported)
{
    PanelFixture f;
    writeFile(f.root() + QLatin1String("/program/blocker"), "a file, not a folder");
    // The value is relative to the scanner program's folder, so it resolves to
    // program/blocker/cal. Since blocker is a plain file, no folder can be made beneath it. The
    // panel is rebuilt because the fixture made the first one before this file existed.
    writeFile(f.scannerFolder() + QLatin1String("/Settings.xml"),
              "<Core><Reconstruction><CalibrationFile>../blocker/cal</CalibrationFile></Reconstruction></Core>");
    f.rebuildPanel();
    writeFile(f.root() + QLatin1String("/three.info"), "3");
    ModalAnswers answers({chooseFile(f.root() + QLatin1String("/three.info")), press(QMessageBox::Ok)});
    f.panel->onUpdateCalibration();
    EXPECT_EQ(answers.shown.value(1),
              QStringLiteral("Unable to create path: \n") + f.root() + QLatin1String("/program/blocker/cal"));
}
