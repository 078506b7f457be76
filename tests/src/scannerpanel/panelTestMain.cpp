// The scanner panel's tests drive real widgets in an application object. The user's folders and
// the temporary folder (where the shared scanner record's key files live) are scratch folders of
// their own, so parallel test programs never share a record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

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
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessik"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vexlar"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
