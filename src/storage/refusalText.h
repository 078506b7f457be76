// The window's wording of the refusals the libraries give (qelta::types::refusal): the sentence of
// the refusal's kind looked up among the translations of the context "Refusal", its values
// written as the window's language writes numbers. Any thread (the loader words its refusals on
// workers).
#pragma once

#include <QString>

#include "types/refusalKinds.h"

namespace qelta::types {
class refusal;
}

QString refusalText(const qelta::types::refusal& why);
// The kind's sentence in the window's language, its places %1 .. %9 unfilled.
QString refusalSentence(qelta::types::refusalKind kind);
// A count with its digits grouped ("268,435,456"), and a number with `decimals` places ("3.50"),
// as the window's language writes them.
QString windowCount(qint64 value);
QString windowDecimal(double value, int decimals);
// The decimal point of the window's language ("," in German).
QString windowDecimalPoint();

