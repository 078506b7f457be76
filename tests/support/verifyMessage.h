// Catches the check error of the base libraries so a test can compare its whole message.
#pragma once

#include <string>

#include "types/verify.h"

namespace testsupport {

// Runs `f` and returns the VerifyError message it raised ("" when it did not raise one).
template <class F>
std::string verifyMessage(F&& f)
{
    try {
        f();
    } catch (const scanner::VerifyError& e) {
        return e.what();
    }
    return "";
}

} // namespace testsupport
