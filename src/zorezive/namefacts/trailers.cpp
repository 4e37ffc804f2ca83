// Expression trailers and token lists: cutting an expression into its base
// and trailers, classifying short texts by their tokens, and walking the
// token lists of logical lines.
#include <cstdint>
#include <string>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {
namespace {

using quickpath::BytesTokenizerObject;

// JoinTokens leaves out a token that begins with this text when it joins a list of two or more.
constexpr char kErrorTokenPrefix[] = "<errortoken>";

bool IsOpenToken(int32_t id) { return id == parsetools::kLPAR || id == parsetools::kLSQB || id == parsetools::kLBRACE; }
bool IsCloseToken(int32_t id) {
  return id == parsetools::kRPAR || id == parsetools::kRSQB || id == parsetools::kRBRACE;
}

// The pointer is borrowed: it holds no reference of its own, so tok must outlive every use of the
// cursor.
BytesTokenizerObject* AsCursor(const PyRef& tok) { return vorn::As<BytesTokenizerObject>(tok.get()); }

// ---- the one-slot tokenizer store ----
//
// _gSavedTokenizer is a module attribute. A call takes the tokenizer out
// (leaving None) and puts it back only if the slot is still empty, so a
// re-entered call simply makes its own.

PyRef TakeSavedTokenizer(PyObject* b) {
  PyObject* const dict = gState->module_dict.get();
  PyObject* const name = gState->saved_tokenizer_name.get();
  PyObject* const saved = PyDict_GetItemWithError(dict, name);  // borrowed
  // PyDict_GetItemWithError also returns null for a missing key, so only a pending exception marks
  // a failure.
  if (!saved && PyErr_Occurred()) return {};
  // None, left by a call that still has the tokenizer, fails the type check too, so this one test
  // covers a missing, taken or foreign value.
  if (!saved || !PyObject_TypeCheck(saved, quickpath::BytesTokenizerClass)) return NewTokenizer(b);
  // Own a reference before the slot is overwritten: the dict may hold the last one, and replacing
  // the entry would then free the tokenizer.
  PyRef tok = PyRef::Borrow(saved);
  if (PyDict_SetItem(dict, name, Py_None) < 0) return {};
  BytesTokenizerObject* const cursor = AsCursor(tok);
  // Restarts the used tokenizer on the new text. On failure it is dropped while the slot stays
  // None, and a later call makes a new one.
  if (cursor->ops->InitWith(cursor, b) < 0) return {};
  return tok;
}

int GiveBackTokenizer(const PyRef& tok) {
  BytesTokenizerObject* const cursor = AsCursor(tok);
  if (cursor->ops->InitWith(cursor, Py_None) < 0) return -1;  // lets go of the text
  PyObject* const dict = gState->module_dict.get();
  PyObject* const name = gState->saved_tokenizer_name.get();
  PyObject* const saved = PyDict_GetItemWithError(dict, name);
  if (!saved && PyErr_Occurred()) return -1;
  // Another call filled the slot in the meantime. Its tokenizer stays, and this one goes away with
  // the caller's reference.
  if (saved && saved != Py_None) return 0;
  return PyDict_SetItem(dict, name, tok.get());
}

// Appends the text of bytes [start, end) to the list.
bool AppendPiece(PyObject* list, PyObject* b, Py_ssize_t start, Py_ssize_t end) {
  const PyRef piece = PyRef::Steal(textkit::AsStr(b, start, end));
  return piece && PyList_Append(list, piece.get()) == 0;
}

// ---- IsAtomExpr ----

int IsAtomExpr(PyObject* text) {
  const PyRef b = AsBytes(text);
  const PyRef tok = b ? NewTokenizer(b.get()) : PyRef();
  if (!tok) return kTruthFailed;
  BytesTokenizerObject* const cursor = AsCursor(tok);
  // -1 stands for "no token yet". It lets a name or a sign open the expression and is replaced
  // after the first token.
  int32_t previous = -1;
  while (!cursor->fDone) {
    int32_t id = cursor->fTokenID;
    // Tokens inside brackets are not judged, so 'f(a + b)' passes although '+' would be refused
    // outside.
    if (cursor->fPriorNestingCount == 0) {
      if ((id == parsetools::kPLUS || id == parsetools::kMINUS) && previous == -1) {
        // A sign counts only with a number right after it, as one number.
        const Py_ssize_t sign_end = cursor->fEndPos;
        // The sign's end had to be saved first, since Next moves the cursor. '-5' goes on as a
        // number, while '- 5' fails on the gap and '-x' on the token type.
        if (cursor->ops->Next(cursor) < 0) return kTruthFailed;
        if (cursor->fDone || cursor->fTokenID != parsetools::kNUMBER || cursor->fStartPos != sign_end) return 0;
        id = parsetools::kNUMBER;
      } else if (id == parsetools::kNAME) {
        // A name may only come first or right after a dot: 'a.b' passes, but 'a b' and 'f(x) y'
        // give 0.
        if (previous != -1 && previous != parsetools::kDOT) return 0;
      } else if (!IsOpenToken(id) && id != parsetools::kDOT && id != parsetools::kNUMBER && id != parsetools::kSTRING) {
        // Operators, and signs that are not the first token, end up here, so 'a-1' is no atom.
        return 0;
      }
    }
    previous = id;
    if (cursor->ops->Next(cursor) < 0) return kTruthFailed;
  }
  return 1;
}

// ---- single names ----

// The number of tokens of b (bytes), or -1 with an exception set.
Py_ssize_t TokenCount(PyObject* b, PyRef* tokens) {
  *tokens = PyRef::Steal(quickpath::Tokenize(b, nullptr));
  // The list is handed out through tokens so that the caller can also look at the pieces, as
  // IsNameToken does.
  return *tokens ? PyList_GET_SIZE(tokens->get()) : -1;
}

// Checks the type of the first token before it tokenizes the whole text, so a text that does not
// start with a name is refused cheaply. 'foo' gives 1; 'foo.bar' starts with a name but has three
// tokens and gives 0.
int IsSingleName(PyObject* text) {
  const int type = quickpath::GetTokenType(text, 0, 0);
  if (type == -1) return kTruthFailed;
  if (type != parsetools::kNAME) return 0;
  const PyRef b = AsBytes(text);
  PyRef tokens;
  if (!b) return kTruthFailed;
  const Py_ssize_t count = TokenCount(b.get(), &tokens);
  return count < 0 ? kTruthFailed : count == 1;
}

// Stricter than IsSingleName: the one token must also be as long as the whole text, so any byte
// the token does not cover makes the answer 0.
int IsNameToken(PyObject* s) {
  const PyRef b = AsBytes(s);
  if (!b) return kTruthFailed;
  const int type = quickpath::GetTokenType(b.get(), 0, 0);
  if (type == -1) return kTruthFailed;
  if (type != parsetools::kNAME) return 0;
  PyRef tokens;
  const Py_ssize_t count = TokenCount(b.get(), &tokens);
  if (count < 0) return kTruthFailed;
  return count == 1 && PyBytes_GET_SIZE(PyList_GET_ITEM(tokens.get(), 0)) == PyBytes_GET_SIZE(b.get());
}

// JoinTokens asks this of the last byte of one token and the first byte of the next; if both are
// true, the two would read as one word.
bool TokenBytePartOfAlnum(char c) { return c == '_' || quickpath::IsAlnum(c); }

// ---- token lists ----

bool CheckTokenList(PyObject* tok_list) {
  if (tok_list == Py_None) {
    RaiseNoLen(tok_list);
    return false;
  }
  return vorn::CheckNamedArg(tok_list, &PyList_Type, "tok_list", false);
}

// Joins the tokens into new bytes. For example x, ':', int, '=', not, y becomes 'x: int=not y': a
// blank after the colon, and one between 'not' and 'y', which would otherwise merge.
PyObject* JoinTokens(PyObject* tok_list) {
  if (!CheckTokenList(tok_list)) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(tok_list);
  if (n == 0) return PyBytes_FromStringAndSize("", 0);
  // A lone token needs no spacing, so it comes back as its own bytes, or as empty bytes if it is a
  // comment.
  if (n == 1) {
    PyObject* const tok = PyList_GET_ITEM(tok_list, 0);
    const Py_ssize_t len = PyObject_Size(tok);
    if (len < 0) return nullptr;
    const PyRef t = AsBytes(tok);
    if (!t) return nullptr;
    if (len > 0 && PyBytes_Check(t.get()) && PyBytes_AS_STRING(t.get())[0] == '#') {
      return PyBytes_FromStringAndSize("", 0);
    }
    // t is const and cannot give up its reference, so a copy is made and that copy's reference
    // goes to the caller.
    return PyRef(t).release();
  }
  std::string out;
  bool emitted = false;
  bool alnum_before = false;  // the previous token's last byte is part of a name or number
  // The size is read again on each pass and the token is held by a reference, because
  // PyObject_Size can run script code that changes the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(tok_list); ++i) {
    const PyRef tok = PyRef::Borrow(PyList_GET_ITEM(tok_list, i));
    const Py_ssize_t len = PyObject_Size(tok.get());
    if (len < 0) return nullptr;
    // An empty token leaves alnum_before alone, so the tokens on either side of it are still
    // spaced as neighbours.
    if (len == 0) continue;
    Utf8Text t;
    if (!GetUtf8Text(tok.get(), &t)) return nullptr;
    const std::string_view text = t.view();
    if (text.empty()) continue;
    const char c = text.front();
    if (c != '#' && !text.starts_with(kErrorTokenPrefix)) {
      if (emitted && alnum_before && TokenBytePartOfAlnum(c)) out += ' ';
      out += text;
      // emitted is still false for the first piece written, so a leading ':' gets no blank: ':'
      // and x give ':x'.
      if (emitted && c == ':') out += ' ';
      emitted = true;
    }
    alnum_before = TokenBytePartOfAlnum(text.back());
  }
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// The bracket change of a token that starts with c.
int NestingChange(Py_UCS4 c) {
  // Only the first character counts, so a string token with brackets inside its quotes changes
  // nothing. Callers must rule out empty tokens before they read that character.
  if (c == '(' || c == '[' || c == '{') return 1;
  if (c == ')' || c == ']' || c == '}') return -1;
  return 0;
}

// Adds up bracket changes from pos and returns the first index where the depth is 0. For f ( a [ 0
// ] ) with pos 1 the depth runs 1, 1, 2, 2, 1, 0, which gives 6. If the token at pos is no
// bracket, the answer is pos itself. A nesting that never closes, or a pos past the end, gives the
// list's length; -1 means an exception is set.
Py_ssize_t FindNestingEnd(PyObject* tok_list, Py_ssize_t pos) {
  if (!CheckTokenList(tok_list)) return -1;
  if (pos < 0) {
    PyErr_Format(PyExc_ValueError, "pos must not be negative (got %zd)", pos);
    return -1;
  }
  int depth = 0;
  for (Py_ssize_t i = pos; i < PyList_GET_SIZE(tok_list); ++i) {
    PyObject* const tok = PyList_GET_ITEM(tok_list, i);
    if (tok == Py_None) {
      RaiseNoLen(tok);
      return -1;
    }
    // Only exact str objects are accepted, since the macros below read the object's memory
    // directly.
    if (!PyUnicode_CheckExact(tok)) {
      vorn::RaiseExpected("unicode", tok);
      return -1;
    }
    // An empty token has no first character to read. It is passed over and is never the result,
    // even at pos.
    if (PyUnicode_GET_LENGTH(tok) == 0) continue;
    depth += NestingChange(PyUnicode_READ_CHAR(tok, 0));
    if (depth == 0) return i;
  }
  return PyList_GET_SIZE(tok_list);
}

// Takes any sequence, unlike FindNestingEnd, and converts each item with AsText before comparing.
// The depth counts from start, not from the beginning of the list, so a search begun inside
// brackets treats that level as the outside. Not found, or a start past the end, gives the length;
// -1 means an exception is set.
Py_ssize_t FindNonNestedTokenInList(PyObject* tok_list, PyObject* tok, int start) {
  const PyRef wanted = AsText(tok);
  if (!wanted) return -1;
  const Py_ssize_t n = PyObject_Size(tok_list);
  if (n < 0) return -1;
  if (start < 0) {
    PyErr_Format(PyExc_ValueError, "start must not be negative (got %d)", start);
    return -1;
  }
  int depth = 0;
  for (Py_ssize_t i = start; i < n; ++i) {
    const PyRef item = PyRef::Steal(PySequence_GetItem(tok_list, i));
    const PyRef t = item ? AsText(item.get()) : PyRef();
    if (!t) return -1;
    // None and the empty string raise the same errors that taking their first character would
    // raise in a script.
    if (t.get() == Py_None) {
      PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
      return -1;
    }
    if (PyUnicode_GET_LENGTH(t.get()) == 0) {
      PyErr_SetString(PyExc_IndexError, "string index out of range");
      return -1;
    }
    // The depth changes before the comparison. In ( , ) , a search for ',' from 0 skips index 1 at
    // depth 1 and returns 3. A search for ')' returns 2, because the closing bracket already
    // brings the depth back to 0.
    depth += NestingChange(PyUnicode_READ_CHAR(t.get(), 0));
    if (depth != 0) continue;
    const int equal = PyObject_RichCompareBool(t.get(), wanted.get(), Py_EQ);
    if (equal < 0) return -1;
    if (equal) return i;
  }
  return n;
}

}  // namespace

// Cuts at each dot or opening bracket at depth 0 and after each bracket that returns to depth 0.
// For 'a.b(c)[0]' the dot at 1 ends 'a', the '(' at 3 ends '.b', the ')' at 5 ends '(c)' and the
// ']' at 8 ends '[0]'. Empty text gives an empty list.
PyObject* SplitTrailers(PyObject* s) {
  if (s == Py_None) {
    RaiseNoLen(s);
    return nullptr;
  }
  const PyRef b = AsBytes(s);
  if (!b) return nullptr;
  // Each early return below drops this tokenizer instead of giving it back, so one that stopped
  // midway never reaches the slot.
  const PyRef tok = TakeSavedTokenizer(b.get());
  if (!tok) return nullptr;
  PyRef pieces = PyRef::Steal(PyList_New(0));
  if (!pieces) return nullptr;
  BytesTokenizerObject* const cursor = AsCursor(tok);
  const Py_ssize_t size = PyBytes_GET_SIZE(b.get());
  Py_ssize_t piece_start = 0;
  int depth = 0;  // counted here, not read from the cursor
  while (!cursor->fDone) {
    const int32_t id = cursor->fTokenID;
    const Py_ssize_t start = cursor->fStartPos;
    if (id == parsetools::kDOT || IsOpenToken(id)) {
      // The position test prevents empty pieces: in '(a).b' the '(' is at 0, where the piece
      // starts, and the dot at 3 directly follows the piece '(a)'.
      if (depth == 0 && start > piece_start) {
        if (!AppendPiece(pieces.get(), b.get(), piece_start, start)) return nullptr;
        piece_start = start;
      }
      if (id != parsetools::kDOT) ++depth;
    } else if (IsCloseToken(id)) {
      if (depth == 1 && start > piece_start) {
        // The piece ends with its one-byte closing bracket.
        if (!AppendPiece(pieces.get(), b.get(), piece_start, start + 1)) return nullptr;
        piece_start = start + 1;
      }
      // An unmatched closing bracket takes the depth below 0, where no cut is made: 'a)b.c' stays
      // one piece.
      --depth;
    }
    if (cursor->ops->Next(cursor) < 0) return nullptr;
  }
  // The rest after the last cut, such as '.b' in 'a.b', or the whole text if nothing was cut. A
  // text ending in a trailer's closing bracket leaves nothing here.
  if (piece_start < size && !AppendPiece(pieces.get(), b.get(), piece_start, textkit::kToEnd)) return nullptr;
  // Comes after the last use of the cursor, because giving back resets it. If this fails, the
  // finished list is discarded and the exception goes to the caller.
  if (GiveBackTokenizer(tok) < 0) return nullptr;
  return pieces.release();
}

// ---- script forms ----

namespace {

constexpr vorn::Params kSplitTrailersParams{"SplitTrailers", {"text"}};
constexpr vorn::Params kIsAtomExprParams{"IsAtomExpr", {"text"}};
constexpr vorn::Params kIsNameTokenParams{"IsNameToken", {"s"}};
constexpr vorn::Params kJoinTokensParams{"JoinTokens", {"tok_list"}};
constexpr vorn::Params kNestingEndParams{"FindNestingEnd", {"tok_list", "pos"}};
constexpr vorn::Params kTokenInListParams{"FindNonNestedTokenInList", {"tok_list", "tok", "start"}};

// The searches return -1 only with an exception set, so a negative value becomes the null result
// the interpreter expects.
PyObject* SizeResult(Py_ssize_t value) { return value < 0 ? nullptr : PyLong_FromSsize_t(value); }

PyObject* PySplitTrailers(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSplitTrailersParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return SplitTrailers(arg[0]);
}

PyObject* PyIsAtomExpr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kIsAtomExprParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return TruthObject(IsAtomExpr(arg[0]));
}

constexpr vorn::Params kIsSingleNameParams{"IsSingleName", {"text"}};

PyObject* PyIsSingleName(PyObject*, PyObject* text) { return TruthObject(IsSingleName(text)); }

PyObject* PyIsNameToken(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kIsNameTokenParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return TruthObject(IsNameToken(arg[0]));
}

constexpr vorn::Params kTokenBytePartOfAlnumParams{"_TokenBytePartOfAlnum", {"b"}};

// A single-argument form: it gets its object directly, so there is nothing to unpack.
PyObject* PyTokenBytePartOfAlnum(PyObject*, PyObject* b) {
  signed char c;
  if (!AsKindCode(b, &c)) return nullptr;
  return PyBool_FromLong(TokenBytePartOfAlnum(static_cast<char>(c)));
}

PyObject* PyJoinTokens(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kJoinTokensParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return JoinTokens(arg[0]);
}

PyObject* PyFindNestingEnd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kNestingEndParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const Py_ssize_t pos = vorn::AsSsize(arg[1]);
  // -1 can also be a real argument. Without a pending exception it goes on to FindNestingEnd,
  // which refuses it with a ValueError.
  if (pos == -1 && PyErr_Occurred()) return nullptr;
  return SizeResult(FindNestingEnd(arg[0], pos));
}

PyObject* PyFindNonNestedTokenInList(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kTokenInListParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // start is a 32-bit integer.
  int overflow = 0;
  // For a value beyond long this returns -1 and sets overflow but raises nothing, so the check
  // below passes it on and the range test raises the error.
  const long start = PyLong_AsLongAndOverflow(arg[2], &overflow);
  if (start == -1 && PyErr_Occurred()) return nullptr;
  // long has 64 bits on some platforms and 32 on others. The explicit bounds give the same limit
  // on both and keep the cast to int from changing the value.
  if (overflow || start < INT32_MIN || start > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return nullptr;
  }
  return SizeResult(FindNonNestedTokenInList(arg[0], arg[1], static_cast<int>(start)));
}

}  // namespace

// The interpreter reads method rows up to an end row, not by a count, so new rows must go before
// kMethodsEnd.
const PyMethodDef kTrailerRows[] = {
    vorn::Method<&PySplitTrailers>(kSplitTrailersParams,
                                   "The base expression followed by its trailers ('.name', '(...)', '[...]'), as str."),
    vorn::Method<&PyIsAtomExpr>(kIsAtomExprParams,
                                "Whether the text is an atom followed only by trailers, judged by its tokens."),
    vorn::MethodO<&PyIsSingleName>(kIsSingleNameParams, "Whether the text holds one name token."),
    vorn::MethodO<&PyTokenBytePartOfAlnum>(kTokenBytePartOfAlnumParams,
                                           "Whether the byte b (-128 to 127) is '_' or an ASCII letter or digit."),
    vorn::Method<&PyJoinTokens>(kJoinTokensParams,
                                "The tokens joined (bytes) with blanks only where they would run together, and "
                                "after ':';\ncomments and error tokens are left out."),
    vorn::Method<&PyFindNestingEnd>(kNestingEndParams,
                                    "Index of the token that closes the nesting begun at pos, or len(tok_list)."),
    vorn::Method<&PyFindNonNestedTokenInList>(
        kTokenInListParams, "Index of the first token equal to tok outside brackets from start, or len(tok_list)."),
    vorn::Method<&PyIsNameToken>(kIsNameTokenParams, "Whether s is exactly one name token."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
