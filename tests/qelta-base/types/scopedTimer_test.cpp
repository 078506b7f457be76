#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <iostream>
#include "types/scopedTimer.h"

TEST(ScopedTimer, WritesStartAndFinishLines)
{
    testing::internal::CaptureStdout();
    {
        qelta::types::scopedTimer timer("poisson");
        std::cout << "inside\n" << std::flush;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The elapsed time is whatever it is; only its form is fixed.
    EXPECT_TRUE(std::regex_match(out, std::regex("started: poisson\ninside\nfinished poisson in [0-9.e+-]+ s\\.\n")))
        << out;
}
