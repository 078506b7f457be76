// Helpers of the scanner panel's tests: answers to the modal dialogs the panel opens, the scanner
// program's side of the shared record, and a panel in a scratch program folder.
#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "helpers/peerRecord.h"
#include "scannerpanel/ScannerWindow.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"

namespace paneltest {

// Answers the modal dialogs opened while it lives, in order, one answer each. It records what
// each dialog showed: a message box its text, a file dialog "file dialog in <folder>".
class ModalAnswers : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;
    explicit ModalAnswers(std::vector<Answer> answers);
    QStringList shown;
    bool allUsed() const { return next_ == answers_.size(); }

private:
    void look();
    std::vector<Answer> answers_;
    size_t next_ = 0;
    QPointer<QWidget> handled_; // a dialog made later may reuse a deleted one's address
    QElapsedTimer sinceAnswer_;
    QTimer timer_;
};

ModalAnswers::Answer press(QMessageBox::StandardButton button);
// Chooses the file in a file dialog; an empty path cancels it.
ModalAnswers::Answer chooseFile(const QString& path);

// The scanner program's side of the shared record, through the toolkit's own map stream.
using Peer = peer::Segment;

using testsupport::waitFor;

// A scratch program folder (root/program with the scanner program's folder "scanner" in it),
// the shared state as this application creates it, and the panel shown on its own.
class PanelFixture {
public:
    PanelFixture();
    ~PanelFixture();
    // A new panel in place of the current one (after the settings files changed).
    void rebuildPanel();
    QString root() const { return root_; }
    QString scannerFolder() const { return root_ + QLatin1String("/program/scanner"); }
    QString scansFolder() const { return root_ + QLatin1String("/program/Scans"); }
    QString statusText() const;

    std::shared_ptr<scanner::SharedScanner> shared;
    std::unique_ptr<ScannerWindow> panel;

private:
    testsupport::TempDir temp_;
    QString root_;
};

void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

} // namespace paneltest
