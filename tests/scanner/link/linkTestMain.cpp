// The shared state object runs timers: its tests run inside an application object, with the
// shared memory's key files in a folder of their own.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/testSupport.h"

int main(int argc, char** argv)
{
    testsupport::TempDir temp;
    qputenv("TMPDIR", QByteArray::fromStdString(temp.path()));
    QCoreApplication app(argc, argv);
    testsupport::useProgramNumberFormat();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
