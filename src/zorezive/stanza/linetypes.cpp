// The line-type constants and the classification of a logical line.
#include <iterator>
#include <string_view>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/pyref.h"
#include "parsetools/bytetok.h"
#include "zorezive/stanza/stanza.h"

namespace zorezive::stanza {

using vorn::PyRef;

namespace {

// The line-type constants: interned str objects made at import. They are
// exported by address and importers read these very variables, so they live
// as long as the process rather than in the module's state.
#define ZOREZIVE_STANZA_DEFINE_(kind, cname, ename, ctype, text) ctype cname = nullptr;
ZOREZIVE_STANZA_ENTRIES(ZOREZIVE_STANZA_DEFINE_)
#undef ZOREZIVE_STANZA_DEFINE_

// A line type, named by the variable that holds its constant.
using LineType = PyObject* const*;

struct LineTypeText {
  PyObject** constant;
  const char* text;
};

constexpr LineTypeText kLineTypeTexts[] = {
    {&kUnknown, "unknown"},
    {&kClassDef, "class definition"},
    {&kFunctionDef, "function definition"},
    {&kStringExpression, "string expression"},
    {&kAssignment, "assignment"},
    {&kIfBeginning, "if statement start"},
    {&kElseBeginning, "else statement start"},
    {&kWhileBeginning, "while statement start"},
    {&kForBeginning, "for statement start"},
    {&kPass, "pass"},
    {&kRaise, "raise"},
    {&kTry, "try block start"},
    {&kExcept, "except block start"},
    {&kFinally, "finally block start"},
    {&kAssert, "assert"},
    {&kReturn, "return"},
    {&kImport, "import"},
    {&kFromImport, "from import"},
    {&kPrint, "print"},
    {&kDelete, "delete"},
    {&kElifBeginning, "elif block start"},
    {&kComment, "comment"},
    {&kBlankLine, "blank line"},
    {&kBreak, "break"},
    {&kContinue, "continue"},
    {&kWith, "with block start"}};

#define ZOREZIVE_STANZA_COUNT_(kind, cname, ename, ctype, text) +1
static_assert(std::size(kLineTypeTexts) == 0 ZOREZIVE_STANZA_ENTRIES(ZOREZIVE_STANZA_COUNT_),
              "every line-type constant has its text");
#undef ZOREZIVE_STANZA_COUNT_

constexpr char kErrorTokenPrefix[] = "<errortoken> ";

struct Keyword {
  std::string_view text;
  LineType type;
};

constexpr Keyword kKeywords[] = {
    {"class", &kClassDef},   {"def", &kFunctionDef},   {"if", &kIfBeginning},         {"else", &kElseBeginning},
    {"while", &kWhileBeginning}, {"for", &kForBeginning}, {"pass", &kPass},           {"raise", &kRaise},
    {"break", &kBreak},      {"try", &kTry},           {"except", &kExcept},          {"finally", &kFinally},
    {"return", &kReturn},    {"import", &kImport},     {"assert", &kAssert},          {"from", &kFromImport},
    {"print", &kPrint},      {"del", &kDelete},        {"elif", &kElifBeginning},     {"continue", &kContinue},
    {"with", &kWith}};

// The UTF-8 text of a str token; tokens of any other type never match a
// keyword or punctuation.
std::string_view TokenText(PyObject* tok) {
  if (!PyUnicode_Check(tok)) return {};
  if (PyUnicode_IS_READY(tok) && PyUnicode_IS_COMPACT_ASCII(tok)) {
    // Nearly every token: its characters are its UTF-8 text.
    return {static_cast<const char*>(PyUnicode_DATA(tok)), static_cast<size_t>(PyUnicode_GET_LENGTH(tok))};
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(tok, &size);
  if (!data) {
    PyErr_Clear();  // a str with lone surrogates is simply no keyword
    return {};
  }
  return {data, static_cast<size_t>(size)};
}

bool IsBackslash(std::string_view text) { return text == "\\"; }

// Passed over wherever a significant token is looked for.
bool IsSkippable(std::string_view text) { return IsBackslash(text) || text == "async"; }

const Keyword* FindKeyword(std::string_view text) {
  for (const Keyword& keyword : kKeywords) {
    if (keyword.text == text) return &keyword;
  }
  return nullptr;
}

// Borrowed item `i` of a sequence that is most often a tuple.
class TokenSeq {
 public:
  explicit TokenSeq(PyObject* seq) : seq_(seq), is_tuple_(PyTuple_CheckExact(seq)) {}
  Py_ssize_t Length() const { return is_tuple_ ? PyTuple_GET_SIZE(seq_) : PySequence_Length(seq_); }
  // A new reference, or nullptr with an exception set.
  PyRef At(Py_ssize_t i) const {
    return is_tuple_ ? PyRef::Borrow(PyTuple_GET_ITEM(seq_, i)) : PyRef::Steal(PySequence_GetItem(seq_, i));
  }

 private:
  PyObject* seq_;
  bool is_tuple_;
};

LineClass Result(LineType type, PyObject* local_scope_name) {
  return {*type, PyRef::Borrow(local_scope_name ? local_scope_name : Py_None)};
}

// The answer when something failed: an exception is set.
LineClass Failed() { return {nullptr, PyRef()}; }

// A class or def keyword: the first token after it (backslashes and "async"
// passed over) names the scope when it is a name token.
LineClass ClassifyScopeStart(const TokenSeq& toks, Py_ssize_t n, Py_ssize_t after, LineType type) {
  for (Py_ssize_t i = after; i < n; ++i) {
    const PyRef tok = toks.At(i);
    if (!tok) return Failed();
    if (IsSkippable(TokenText(tok.get()))) continue;
    const int tok_type = TokenTypeOf(tok.get());
    if (tok_type == -1) return Failed();
    return tok_type == parsetools::kNAME ? Result(type, tok.get()) : Result(&kUnknown, nullptr);
  }
  return Result(&kUnknown, nullptr);
}

// No keyword: an assignment when a whole "=" token stands outside brackets,
// a string expression when every token but backslashes is a string.
LineClass ClassifyExpression(const TokenSeq& toks, Py_ssize_t n, Py_ssize_t first) {
  int depth = 0;
  bool saw_non_string = false;
  for (Py_ssize_t i = first; i < n; ++i) {
    const PyRef tok = toks.At(i);
    if (!tok) return Failed();
    const std::string_view text = TokenText(tok.get());
    if (text == "=" && depth == 0) return Result(&kAssignment, nullptr);
    if (IsBackslash(text)) continue;
    // Once a token that is no string was seen, only an "=" can change the
    // answer: the type of a token whose text reads as UTF-8 is then not
    // asked (asking it could fail only for a text that does not).
    const bool readable = PyUnicode_Check(tok.get()) && (!text.empty() || PyUnicode_GET_LENGTH(tok.get()) == 0);
    if (!saw_non_string || !readable) {
      const int tok_type = TokenTypeOf(tok.get());
      if (tok_type == -1) return Failed();
      if (tok_type != parsetools::kSTRING) saw_non_string = true;
    }
    if (text == "(" || text == "[" || text == "{") {
      ++depth;
    } else if (text == ")" || text == "]" || text == "}") {
      --depth;
    }
  }
  return Result(saw_non_string ? &kUnknown : &kStringExpression, nullptr);
}

}  // namespace

LineClass ClassifyLine(PyObject* toks_obj) {
  const TokenSeq toks(toks_obj);
  const Py_ssize_t n = toks.Length();
  if (n < 0) return Failed();

  Py_ssize_t first = 0;
  PyRef first_tok;
  std::string_view first_text;
  for (; first < n; ++first) {
    first_tok = toks.At(first);
    if (!first_tok) return Failed();
    first_text = TokenText(first_tok.get());
    if (!IsSkippable(first_text)) break;
  }
  if (first == n) return Result(&kBlankLine, nullptr);

  if (const Keyword* keyword = FindKeyword(first_text)) {
    if (keyword->type == &kClassDef || keyword->type == &kFunctionDef) {
      return ClassifyScopeStart(toks, n, first + 1, keyword->type);
    }
    return Result(keyword->type, nullptr);
  }
  if (!first_text.empty() && first_text.front() == '#') return Result(&kComment, nullptr);
  return ClassifyExpression(toks, n, first);
}

PyObject* FindStanzaType(PyObject* toks) {
  const LineClass found = ClassifyLine(toks);
  return found.type ? PyTuple_Pack(2, found.type, found.local_scope_name.get()) : nullptr;
}

namespace {

// True when logical.fType equals one of the two types; -1 on error.
int HasTypeIn(PyObject* logical, LineType a, LineType b) {
  const PyRef type = PyRef::Steal(PyObject_GetAttrString(logical, "fType"));
  if (!type) return -1;
  const int is_a = PyObject_RichCompareBool(type.get(), *a, Py_EQ);
  if (is_a != 0) return is_a;
  return PyObject_RichCompareBool(type.get(), *b, Py_EQ);
}

PyObject* BoolResult(int answer) {
  if (answer < 0) return nullptr;
  return PyBool_FromLong(answer);
}

constexpr vorn::Params kIsWhitespaceLogicalParams{"IsWhitespaceLogical", {"logical"}};
constexpr vorn::Params kIsScopeStartLogicalParams{"IsScopeStartLogical", {"logical"}};

PyObject* IsWhitespaceLogical(PyObject*, PyObject* logical) {
  return BoolResult(HasTypeIn(logical, &kComment, &kBlankLine));
}

PyObject* IsScopeStartLogical(PyObject*, PyObject* logical) {
  return BoolResult(HasTypeIn(logical, &kClassDef, &kFunctionDef));
}

}  // namespace

PyMethodDef kLineTypeRows[] = {
    vorn::MethodO<&IsWhitespaceLogical>(kIsWhitespaceLogicalParams,
                                        "True when logical.fType is a comment or a blank line."),
    vorn::MethodO<&IsScopeStartLogical>(kIsScopeStartLogicalParams,
                                        "True when logical.fType is a class or function definition."),
    vorn::kMethodsEnd};

int SetUpLineTypes(PyObject* module) {
  for (const LineTypeText& line_type : kLineTypeTexts) {
    PyRef text = vorn::Interned(line_type.text);
    if (!text) return -1;
    vorn::SetRef(*line_type.constant, text.release());
  }
  if (!VORN_EXPORT_ENTRIES(module, ZOREZIVE_STANZA_ENTRIES)) return -1;
#define ZOREZIVE_STANZA_ADD_(kind, cname, ename, ctype, text) \
  &&vorn::AddObject(module, ename, vorn::NewRef(cname)) == 0
  if (!(true ZOREZIVE_STANZA_ENTRIES(ZOREZIVE_STANZA_ADD_))) return -1;
#undef ZOREZIVE_STANZA_ADD_
  return vorn::AddObject(module, "kErrorTokenPrefix", vorn::Interned(kErrorTokenPrefix).release());
}

}  // namespace zorezive::stanza
