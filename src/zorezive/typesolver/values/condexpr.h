// The reader of version expressions: a tokenizer and a recursive-descent
// evaluator of our own over a small pure subset of the expression syntax.
//
// Supported: integer and string literals, None, True, False; tuples and
// lists (a trailing comma allowed); integer subscripts, negative indexes and
// slices; ==, !=, <, <=, >, >=, in, not in, is, is not, chained; not, and,
// or (returning an operand, right operand read but not evaluated when the
// left decides); unary minus; parentheses. Names, attribute accesses and
// calls are read, and fail when the evaluation reaches them. Anything else
// (arithmetic, comprehensions, lambdas, bytes and formatted strings, ...)
// fails at once, as does nesting of brackets and unary operators deeper
// than kMaxConditionDepth. Nothing is ever looked up or run: the only
// values are ints, bools, str, tuples, lists and None, which the text
// cannot make larger than itself.
#pragma once

#include <Python.h>

namespace zorezive::typesolver {

inline constexpr int kMaxConditionDepth = 100;

// The truth of the expression `text`: 1 or 0, or kConditionFailed when it
// is not an expression of the supported forms or its evaluation fails (no
// exception is left set).
inline constexpr int kConditionFailed = -1;
int EvaluateConditionText(const char* text, Py_ssize_t length);

}  // namespace zorezive::typesolver
