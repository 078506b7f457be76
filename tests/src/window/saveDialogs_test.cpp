// The window's save dialogs as a user meets them: the proposed name saved as it stands gets the
// suffix of the chosen file type, so the file is written in that format and File > Open lists a
// saved project; a name whose suffix no offered type has is refused with a message that says so.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTest>
#include <memory>

#include "loader/IModelLoader.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/GlobalTables.h"
#include "support/syntheticProject.h"
#include "window/ToolsDockWidget.h"
#include "windowFixture.h"

namespace {

QLineEdit* nameEdit(QWidget* dialog)
{
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// The format a mesh file is written in, told by its first bytes: "ply", "obj", "wrl" or "stl"
// (binary STL, whose 80-byte header is free text).
QString writtenFormat(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray head = file.read(16);
    if (head.startsWith("ply\n"))
        return QStringLiteral("ply");
    if (head.startsWith("#VRML"))
        return QStringLiteral("wrl");
    if (head.startsWith("# ") || head.startsWith("mtllib") || head.startsWith("v "))
        return QStringLiteral("obj");
    return file.size() >= 84 ? QStringLiteral("stl") : QString();
}

class SaveDialogsTest : public WindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WindowFixture::SetUp());
        openWindow();
        window->show();
        QDir().mkpath(file("saved"));
        QSettings().setValue(services->GetName(globalTables::NameRecentSaveDir), file("saved"));
    }
    Ui_mirvan3d& ui() { return window->widgets(); }
    SelectScansTreeView* tree() { return window->toolsDockWidget()->widgets().treeScans; }
    bool idle()
    {
        return !services->GetAlgorithmProcessor()->IsBusy() && !services->GetModelLoader()->IsLoading() &&
               window->currentOperationKind() == OperationIdle;
    }
    bool load(const QString& path)
    {
        return testsupport::loadAndWait(services.get(), path) && testsupport::waitFor([&] { return idle(); });
    }
    QStringList saved() { return QDir(file("saved")).entryList(QDir::Files, QDir::Name); }

    // The result of a mesh file, named as the texturing stage names its result, made current.
    void currentResultNamed(const QString& name)
    {
        ASSERT_TRUE(testsupport::writeCubeObj(file("cube.obj")));
        ASSERT_TRUE(load(file("cube.obj")));
        // the project of a mesh file holds a hidden scan, then the mesh's result scan
        const quint64 scan = children(children(0, 0).last(), 1).last();
        ModelScanInfo info;
        ASSERT_TRUE(model()->GetScanInfo(scan, info, nullptr));
        ASSERT_TRUE(info.isResult);
        info.name = name;
        model()->SetScanInfo(scan, info);
        window->toolsDockWidget()->scanModel()->Reload();
        tree()->setCurrentIndex(window->toolsDockWidget()->scanModel()->indexOf(scan));
    }

    testsupport::ModalWatchdog watchdog;
};

} // namespace

// Save Result As with the proposed name and each file type in turn, chosen in the dialog's type
// box with the keyboard: the file is written under the name with the type's suffix.
TEST_F(SaveDialogsTest, TheProposedResultNameIsSavedWithTheSuffixOfTheChosenType)
{
    ASSERT_NO_FATAL_FAILURE(currentResultNamed(QStringLiteral("Result (Textured)")));
    const struct {
        int downs; // presses of the Down key in the type box
        const char* type;
        const char* written;
    } cases[] = {
        {0, "Wavefront Object, with texture (*.obj)", "Result (Textured).obj"},
        {1, "VRML, with texture (*.wrl)", "Result (Textured).wrl"},
        {2, "Polygon File Format (*.ply)", "Result (Textured).ply"},
        {3, "Stereo lithography (*.stl)", "Result (Textured).stl"},
    };
    for (const auto& c : cases) {
        QString proposed, chosen;
        testsupport::whenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(types, nullptr);
            proposed = nameEdit(dialog)->text();
            for (int i = 0; i < c.downs; ++i)
                QTest::keyClick(types, Qt::Key_Down);
            chosen = types->currentText();
            QTest::keyClick(nameEdit(dialog), Qt::Key_Return);
        });
        ui().actionExport->trigger();
        EXPECT_EQ(chosen, QLatin1String(c.type));
        EXPECT_EQ(proposed, QStringLiteral("Result (Textured)"));
        EXPECT_TRUE(testsupport::waitFor([&] { return idle() && saved().contains(QLatin1String(c.written)); }, 60000))
            << c.written << " not among " << saved().join(", ").toStdString();
        EXPECT_GT(QFileInfo(file("saved/") + QLatin1String(c.written)).size(), 100) << c.written;
    }
    // every file in its own format (the files saved before were not chosen again), none without a suffix
    EXPECT_EQ(saved(), (QStringList{"Result (Textured).obj", "Result (Textured).ply", "Result (Textured).stl",
                                    "Result (Textured).wrl"}));
}

// Save Project As with the proposed name writes a project file, which File > Open then lists.
TEST_F(SaveDialogsTest, AProjectSavedUnderItsProposedNameIsListedByOpen)
{
    testsupport::SyntheticProjectOptions options;
    options.frames = 2;
    options.subdivisions = 1;
    QDir().mkpath(file("in"));
    testsupport::writeSyntheticProject(folder.file("in/Sample.zemko"), options);
    ASSERT_TRUE(load(file("in/Sample.zemko")));
    tree()->setCurrentIndex(window->toolsDockWidget()->scanModel()->index(0, 0));
    QString proposed;
    testsupport::whenModal([&](QWidget* modal) {
        ASSERT_NE(qobject_cast<QFileDialog*>(modal), nullptr);
        proposed = nameEdit(modal)->text();
        QTest::keyClick(nameEdit(modal), Qt::Key_Return);
    });
    ui().aSaveProject->trigger();
    EXPECT_EQ(proposed, QStringLiteral("Sample"));
    ASSERT_TRUE(testsupport::waitFor([&] { return idle() && saved().contains(QStringLiteral("Sample.zemko")); }, 60000))
        << saved().join(", ").toStdString();
    EXPECT_EQ(saved(), QStringList{QStringLiteral("Sample.zemko")});

    QStringList listed;
    testsupport::whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(file("saved"));
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(list, nullptr);
        testsupport::waitFor([&] { return list->model()->rowCount(list->rootIndex()) > 0; }, 10000);
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
            listed << list->model()->index(row, 0, list->rootIndex()).data().toString();
        dialog->reject();
    });
    ui().actionImport->trigger();
    EXPECT_EQ(listed, QStringList{QStringLiteral("Sample.zemko")});
}

// Names as users type them: a name that ends in the chosen type's suffix, in any letter case,
// keeps it; any other name, dots and all, gets the suffix added; the file is written under that
// name. The replace question names the file that would be replaced.
TEST_F(SaveDialogsTest, TypedNamesAreWrittenWithTheSuffixOfTheChosenType)
{
    ASSERT_NO_FATAL_FAILURE(currentResultNamed(QStringLiteral("Result (Textured)")));
    const struct {
        const char* typed;
        const char* written;
    } results[] = {
        {"Bust v1.2", "Bust v1.2.obj"},
        {"J. Smith", "J. Smith.obj"},
        {"scan 2024.05.01", "scan 2024.05.01.obj"},
        {"bust.OBJ", "bust.OBJ"},
        {"bust.abc", "bust.abc.obj"},
        // a suffix of another offered type selects that type; an unknown one is part of the name
        {"filled.ply", "filled.ply"},
        {"filled.STL", "filled.STL"},
        // what a file manager drops goes: blanks at either end, dots at the end of the name
        {"a.b.", "a.b.obj"},
        {"trail ", "trail.obj"},
        {" both. . .obj", "both.obj"},
    };
    for (const auto& c : results) {
        testsupport::whenModal([&](QWidget* modal) {
            ASSERT_NE(qobject_cast<QFileDialog*>(modal), nullptr);
            QLineEdit* edit = nameEdit(modal);
            edit->selectAll();
            QTest::keyClicks(edit, QLatin1String(c.typed));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        EXPECT_EQ(tree()->OnSaveFile(), file("saved/") + QLatin1String(c.written)) << c.typed;
        EXPECT_TRUE(testsupport::waitFor([&] { return idle() && saved().contains(QLatin1String(c.written)); }, 60000))
            << c.written << " not among " << saved().join(", ").toStdString();
        EXPECT_GT(QFileInfo(file("saved/") + QLatin1String(c.written)).size(), 100) << c.written;
        EXPECT_EQ(writtenFormat(file("saved/") + QLatin1String(c.written)),
                  QFileInfo(QLatin1String(c.written)).suffix().toLower())
            << c.written;
    }

    // projects: the name the program proposes after a save with a dot in it is saved again as it is
    testsupport::SyntheticProjectOptions options;
    options.frames = 2;
    options.subdivisions = 1;
    testsupport::writeSyntheticProject(folder.file("Sample.zemko"), options);
    ASSERT_TRUE(load(file("Sample.zemko")));
    const quint64 project = children(0, 0).last();
    tree()->setCurrentIndex(window->toolsDockWidget()->scanModel()->indexOf(project));
    const struct {
        const char* typed;
        const char* written;
        const char* named;
    } projects[] = {
        {"Head v1.2", "Head v1.2.zemko", "Head v1.2"},
        {"Bust.ZEMKO", "Bust.ZEMKO", "Bust"},
        {"a.b.", "a.b.zemko", "a.b"},
        {"trail ", "trail.zemko", "trail"},
        // trimmed before the suffix is looked for
        {"c.zemko.", "c.zemko", "c"},
        {"d.zemko ", "d.zemko", "d"},
    };
    for (const auto& c : projects) {
        QString proposed;
        testsupport::whenModal([&](QWidget* modal) {
            ASSERT_NE(qobject_cast<QFileDialog*>(modal), nullptr);
            QLineEdit* edit = nameEdit(modal);
            proposed = edit->text();
            edit->selectAll();
            QTest::keyClicks(edit, QLatin1String(c.typed));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        ui().aSaveProject->trigger();
        EXPECT_TRUE(testsupport::waitFor([&] { return idle() && saved().contains(QLatin1String(c.written)); }, 60000))
            << c.written << " not among " << saved().join(", ").toStdString();
        EXPECT_EQ(projectNames().last(), QLatin1String(c.named));
    }
    // the proposal after "Head v1.2" was that name, and it was not refused
    ModelProjectInfo info;
    model()->GetProjectInfo(project, info);
    info.name = QStringLiteral("Head v1.2");
    model()->SetProjectInfo(project, info);
    QString question;
    testsupport::NextModal<QMessageBox> replace([&](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    testsupport::whenModal([&](QWidget* modal) {
        ASSERT_NE(qobject_cast<QFileDialog*>(modal), nullptr);
        EXPECT_EQ(nameEdit(modal)->text(), QStringLiteral("Head v1.2"));
        QTest::keyClick(nameEdit(modal), Qt::Key_Return);
    });
    const QDateTime before = QFileInfo(file("saved/Head v1.2.zemko")).lastModified();
    QTest::qWait(1100); // a new time stamp for the file written again
    ui().aSaveProject->trigger();
    EXPECT_EQ(question, QStringLiteral("\"Head v1.2.zemko\" already exists.\nDo you want to replace it?"));
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return idle() && QFileInfo(file("saved/Head v1.2.zemko")).lastModified() != before; }, 60000));
}

// A name with nothing before the suffix is refused with a message and the dialog asks again; a
// name of a file that exists is written only when the user says to replace it.
TEST_F(SaveDialogsTest, AnEmptyNameIsRefusedAndAReplaceIsAskedForTheWrittenName)
{
    ASSERT_NO_FATAL_FAILURE(currentResultNamed(QStringLiteral("Result (Textured)")));
    QFile old(file("saved/bust.obj"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    QStringList messages;
    int dialogs = 0;
    // answered in turn: the dialog (".obj"), the refusal, the dialog ("bust"), the replace
    // question (No), the dialog again (cancelled)
    std::function<void(QWidget*)> answer = [&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->text();
            if (box->button(QMessageBox::No))
                box->button(QMessageBox::No)->click();
            else
                QTest::keyClick(box, Qt::Key_Return);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            ++dialogs;
            QLineEdit* edit = nameEdit(dialog);
            if (dialogs == 3) {
                EXPECT_EQ(edit->text(), QStringLiteral("bust"));
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            edit->setText(dialogs == 1 ? QStringLiteral(".obj") : QStringLiteral("bust"));
            QTest::keyClick(edit, Qt::Key_Return);
        }
        if (dialogs < 3)
            testsupport::whenModal(answer);
    };
    testsupport::whenModal(answer);
    EXPECT_TRUE(tree()->OnSaveFile().isEmpty());
    EXPECT_EQ(dialogs, 3);
    EXPECT_EQ(messages, (QStringList{QStringLiteral("Please type a name for the file."),
                                     QStringLiteral("\"bust.obj\" already exists.\nDo you want to replace it?")}));
    QTest::qWait(200);
    EXPECT_TRUE(idle());
    EXPECT_EQ(saved(), QStringList{QStringLiteral("bust.obj")});
    EXPECT_EQ(testsupport::readFileBytes(file("saved/bust.obj").toStdString()), "old");
}

// A name that would make a hidden file, and a typed path into folders that do not exist, are asked
// about in the window's language; No returns to the dialog with the name, Yes writes the file
// (making the folders).
TEST_F(SaveDialogsTest, HiddenNamesAndNewFoldersAreAskedAboutFirst)
{
    ASSERT_NO_FATAL_FAILURE(currentResultNamed(QStringLiteral("Result (Textured)")));
    const struct {
        const char* locale;
        const char* hidden;
        const char* noFolder;
    } languages[] = {
        {"", "\".scan.obj\" begins with a dot, which makes it a hidden file: the open dialog and file managers do "
             "not list it.\nSave it under this name anyway?",
         "The folder \"%1\" does not exist.\nDo you want to create it?"},
        {"de", "„.scan.obj“ beginnt mit einem Punkt und wird damit zu einer versteckten Datei, die der Öffnen-Dialog und "
               "Dateimanager nicht anzeigen.\nTrotzdem unter diesem Namen speichern?",
         "Der Ordner „%1“ existiert nicht.\nMöchten Sie ihn anlegen?"},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.locale);
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QLatin1String(language.locale))));
        // the dialog opens where the last save went
        QSettings().setValue(services->GetName(globalTables::NameRecentSaveDir), file("saved"));
        const QString folderName = QStringLiteral("new %1/deeper").arg(QLatin1String(*language.locale ? language.locale : "en"));
        const QString newFolder = file("saved/") + folderName;
        // (typed into the dialog, or the button that answers a question), in turn
        const QStringList steps{".scan", "No", folderName + "/bust", "No", ".scan", "Yes",
                                folderName + "/bust", "Yes"};
        QStringList questions, shownNames;
        int step = 0;
        std::function<void(QWidget*)> answer = [&](QWidget* modal) {
            const QString what = steps.value(step++);
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                questions << box->text();
                box->button(what == QLatin1String("Yes") ? QMessageBox::Yes : QMessageBox::No)->click();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                QLineEdit* edit = nameEdit(dialog);
                shownNames << edit->text();
                edit->setText(what);
                QTest::keyClick(edit, Qt::Key_Return);
            }
            if (step < steps.size() && step != 6)
                testsupport::whenModal(answer);
        };
        testsupport::whenModal(answer);
        EXPECT_EQ(tree()->OnSaveFile(), file("saved/.scan.obj"));
        ASSERT_TRUE(testsupport::waitFor([&] { return idle() && QFileInfo::exists(file("saved/.scan.obj")); }, 60000));
        EXPECT_FALSE(QFileInfo::exists(newFolder)) << "the refused folder was not made";
        testsupport::whenModal(answer);
        EXPECT_EQ(tree()->OnSaveFile(), newFolder + QStringLiteral("/bust.obj"));
        ASSERT_TRUE(testsupport::waitFor([&] { return idle() && QFileInfo::exists(newFolder + "/bust.obj"); }, 60000));

        const QString missing = QString::fromUtf8(language.noFolder).arg(newFolder);
        EXPECT_EQ(questions, (QStringList{QString::fromUtf8(language.hidden), missing, QString::fromUtf8(language.hidden),
                                          missing}));
        EXPECT_EQ(shownNames.value(1), QStringLiteral(".scan")) << "No returns to the dialog with the typed name";
        QFile::remove(file("saved/.scan.obj"));
    }
}
