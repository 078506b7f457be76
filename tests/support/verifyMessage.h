// Catches the check error of the base libraries, or a reader's refusal of its input, so a test can
// compare its whole message.
#pragma once

#include <string>

#include "types/refusal.h"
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

// Runs `f` and returns the English text of the refusal it raised ("" when it did not raise one).
template <class F>
std::string refusalOf(F&& f)
{
    try {
        f();
    } catch (const qelta::types::refusedInput& e) {
        return e.why().text();
    }
    return "";
}

} // namespace testsupport
