/*
 * Pins down the error text of failed checks: file, line in brackets, message, then the function
 * name. Some tests go through the macros, which throw, and others call buildVerifyMessage directly
 * to look at the formatting alone.
 */
#include <gtest/gtest.h>

#include "types/verify.h"

namespace {

TEST(Verify, PlainTextIsFramedBySourcePosition)
{
    try {
        QELTA_VERIFY(1 == 2, "..\\..\\source\\types\\triMesh.cpp", 45, "getDataType", "d != both");
        // FAIL returns from the test instead of throwing, so the catch below does not swallow it.
        FAIL() << "no throw";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "..\\..\\source\\types\\triMesh.cpp(45): d != both in getDataType");
    }
}

TEST(Verify, HoldingConditionDoesNothing)
{
    EXPECT_NO_THROW(QELTA_VERIFY(true, "f", 1, "g", "never"));
}

TEST(Verify, TextWithoutArgumentsIsNotFormatted)
{
    // A text without arguments is taken as it stands, percent signs included.
    EXPECT_EQ(scanner::buildVerifyMessage("100% (a == b)", "x.cpp", 7, "operator ()"),
              "x.cpp(7): 100% (a == b) in operator ()");
}

TEST(Verify, WideAndNarrowArgumentsAreFormattedInUtf8)
{
    const std::wstring wide = L"d\u00e9j\u00e0/\u6587\u4ef6.ply";
    const std::string msg = scanner::buildVerifyMessage("File %s not found in %S (idx >= 0)", "zip.cpp", 12,
                                                        "readSize", "a.bin", wide.c_str());
    // %s takes narrow text and %S wide text, which comes out as UTF-8: U+00E9 becomes the bytes c3
    // a9.
    EXPECT_EQ(msg, "zip.cpp(12): File a.bin not found in d\xc3\xa9j\xc3\xa0/\xe6\x96\x87\xe4\xbb\xb6.ply (idx >= 0) in readSize");
    EXPECT_EQ(scanner::buildVerifyMessage("Path should be relative: %S (p.is_relative())", "d.cpp", 3, "f",
                                          std::wstring(L"/abs")),
              "d.cpp(3): Path should be relative: /abs (p.is_relative()) in f");
    // %5.2f pads 1.50 to five characters, hence the two spaces before it; %% yields one percent
    // sign.
    EXPECT_EQ(scanner::buildVerifyMessage("%d of %d, %%S stays, %5.2f", "f", 1, "g", 3, 4, 1.5),
              "f(1): 3 of 4, %S stays,  1.50 in g");
}

TEST(Verify, FailThrowsVerifyErrorCaughtAsRuntimeError)
{
    EXPECT_THROW(QELTA_FAIL("d.cpp", 9, "readFile", "File %S doesn't exist", L"x"), scanner::VerifyError);
    EXPECT_THROW(QELTA_FAIL("d.cpp", 9, "readFile", "File %S doesn't exist", L"x"), std::runtime_error);
}

} // namespace
