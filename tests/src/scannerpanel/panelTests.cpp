/*
 * Answers modal dialogs from a timer and sets up a panel in a scratch folder. A modal dialog
 * blocks the call that opened it but still runs an event loop, so the timer keeps firing there;
 * each tick looks for the active dialog and applies the next answer to it.
 */
#include "panelTests.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace paneltest {

ModalAnswers::ModalAnswers(std::vector<Answer> answers) : answers_(std::move(answers))
{
    connect(&timer_, &QTimer::timeout, this, &ModalAnswers::look);
    timer_.start(20);
}

void ModalAnswers::look()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (modal == handled_) {
        // A file dialog still filling its folder view can drop the choice: answer it again.
        if (sinceAnswer_.elapsed() > 300) {
            sinceAnswer_.restart();
            answers_[next_ - 1](modal);
        }
        return;
    }
    if (next_ >= answers_.size())
        return;
    // The dialog and the next index are both recorded before the answer runs. An answer may run an
    // event loop of its own, and a tick arriving then must not use the same answer for another
    // dialog.
    handled_ = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        shown << box->text();
    else if (auto* dialog = qobject_cast<QFileDialog*>(modal))
        shown << QStringLiteral("file dialog in ") + dialog->directory().absolutePath();
    sinceAnswer_.start();
    answers_[next_++](modal);
}

ModalAnswers::Answer press(QMessageBox::StandardButton button)
{
    return [button](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            if (QAbstractButton* b = box->button(button))
                b->click();
    };
}

ModalAnswers::Answer chooseFile(const QString& path)
{
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return;
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // typed into the file name field, as a user does (choosing in the view depends on how far
        // the dialog has read the folder)
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept(); // the file dialog checks the choice first
    };
}

PanelFixture::PanelFixture() : root_(QString::fromStdString(temp_.path()))
{
    QDir().mkpath(scannerFolder());
    shared = std::make_shared<scanner::SharedScanner>();
    rebuildPanel();
}

PanelFixture::~PanelFixture()
{
    // Released by hand because temp_ is declared later and would otherwise be destroyed before the
    // panel and the shared state.
    panel.reset();
    shared.reset();
}

void PanelFixture::rebuildPanel()
{
    panel.reset();
    panel = std::make_unique<ScannerWindow>(shared, scannerFolder() + QLatin1String("/vexlar-scanner"));
    panel->resize(400, 600);
    panel->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
}

// Takes what lies between the first "<td> " and the following "</td>", so "<td> Ready</td>" gives
// "Ready". Without such a cell the result is empty.
QString PanelFixture::statusText() const
{
    // the text cell of the status label's table
    return panel->getStatusLabel()->text().section(QLatin1String("<td> "), 1).section(QLatin1String("</td>"), 0, 0);
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// A file that can't be opened reads as empty, just like an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace paneltest
