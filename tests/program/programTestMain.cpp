// The whole-program tests start processes and wait for them from an application object.
// --program=<path> names the program they start (programSession.h).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>

#include "programSession.h"
#include "support/testSupport.h"

int main(int argc, char** argv)
{
    if (!programtest::takeProgramArgument(argc, argv)) {
        std::fprintf(stderr, "no program at %s\n", qPrintable(programtest::programUnderTest()));
        return 2;
    }
    QCoreApplication app(argc, argv);
    testsupport::useProgramNumberFormat();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
