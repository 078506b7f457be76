// The window's wording of the refusals the libraries give (qelta::types::refusal): the library's
// English sentence looked up among the translations of the context "Refusal", its values written
// as the window's language writes numbers. Any thread (the loader words its refusals on workers).
#pragma once

#include <QString>

namespace qelta::types {
class refusal;
}

QString refusalText(const qelta::types::refusal& why);
// A count with its digits grouped ("268,435,456"), and a number with `decimals` places ("3.50"),
// as the window's language writes them.
QString windowCount(qint64 value);
QString windowDecimal(double value, int decimals);
// The decimal point of the window's language ("," in German).
QString windowDecimalPoint();

// Every sentence a library refuses with, for the translation tools and the tests that check
// that each has its translation.
const char* const* refusalSentences(int& count);
