// The whole-program tests start processes and wait for them from an application object.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/testSupport.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testsupport::useProgramNumberFormat();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
