// The alignment tests drive real widgets and views: they run inside an application object with
// the views' OpenGL format, and with the user's folders replaced by a scratch folder of their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include "rendering/Model3DWidget.h"
#include "support/testSupport.h"

int main(int argc, char** argv)
{
    testsupport::TempDir temp;
    const QByteArray root = QByteArray::fromStdString(temp.path());
    for (const char* name : {"home", "config", "data", "tmp"})
        QDir().mkpath(QString::fromUtf8(root + '/' + name));
    qputenv("HOME", root + "/home");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("TMPDIR", root + "/tmp");
    Model3DWidget::SetDefaultSurfaceFormat();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessik"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vexlar"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
