// Token types, operator table rows and the default operator table.
#include <cstring>

#include "common/args.h"
#include "common/methods.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/lexfeed/lexfeed.h"

namespace zorezive::lexfeed {

using namespace lexfeed_api;
using vorn::PyRef;

namespace {

// The names of the token types, in value order, for the module's integers.
struct TokenTypeName {
  // The attribute name the value gets on the module.
  const char* name;
  tTokenType value;
};

// Kept in step with tTokenType by hand: a member left out here gets no module integer, and nothing
// reports it. A position in this array is not always the value, since the numbering jumps from
// ASYNC = 54 to OP = 200, which stands at index 55.
constexpr TokenTypeName kTokenTypeNames[] = {
    {"ENDMARKER", ENDMARKER},
    {"NAME", NAME},
    {"NUMBER", NUMBER},
    {"STRING", STRING},
    {"NEWLINE", NEWLINE},
    {"INDENT", INDENT},
    {"DEDENT", DEDENT},
    {"LPAR", LPAR},
    {"RPAR", RPAR},
    {"LSQB", LSQB},
    {"RSQB", RSQB},
    {"COLON", COLON},
    {"COMMA", COMMA},
    {"SEMI", SEMI},
    {"PLUS", PLUS},
    {"MINUS", MINUS},
    {"STAR", STAR},
    {"SLASH", SLASH},
    {"VBAR", VBAR},
    {"AMPER", AMPER},
    {"LESS", LESS},
    {"GREATER", GREATER},
    {"EQUAL", EQUAL},
    {"DOT", DOT},
    {"PERCENT", PERCENT},
    {"BACKQUOTE", BACKQUOTE},
    {"LBRACE", LBRACE},
    {"RBRACE", RBRACE},
    {"EQEQUAL", EQEQUAL},
    {"NOTEQUAL", NOTEQUAL},
    {"LESSEQUAL", LESSEQUAL},
    {"GREATEREQUAL", GREATEREQUAL},
    {"TILDE", TILDE},
    {"CIRCUMFLEX", CIRCUMFLEX},
    {"LEFTSHIFT", LEFTSHIFT},
    {"RIGHTSHIFT", RIGHTSHIFT},
    {"DOUBLESTAR", DOUBLESTAR},
    {"PLUSEQUAL", PLUSEQUAL},
    {"MINEQUAL", MINEQUAL},
    {"STAREQUAL", STAREQUAL},
    {"SLASHEQUAL", SLASHEQUAL},
    {"PERCENTEQUAL", PERCENTEQUAL},
    {"AMPEREQUAL", AMPEREQUAL},
    {"VBAREQUAL", VBAREQUAL},
    {"CIRCUMFLEXEQUAL", CIRCUMFLEXEQUAL},
    {"LEFTSHIFTEQUAL", LEFTSHIFTEQUAL},
    {"RIGHTSHIFTEQUAL", RIGHTSHIFTEQUAL},
    {"DOUBLESTAREQUAL", DOUBLESTAREQUAL},
    {"DOUBLESLASH", DOUBLESLASH},
    {"DOUBLESLASHEQUAL", DOUBLESLASHEQUAL},
    {"AT", AT},
    {"RARROW", RARROW},
    {"ELLIPSIS", ELLIPSIS},
    {"AWAIT", AWAIT},
    {"ASYNC", ASYNC},
    {"OP", OP},
    {"ERRORTOKEN", ERRORTOKEN},
    {"COMMENT", COMMENT},
    {"BACKSLASH", BACKSLASH},
};

// A default row before it becomes a script object; the text is a NUL-terminated string, from which
// MakeDefaultOperators has the bytes object made.
struct DefaultOperator {
  tTokenType type;
  const char* text;
};

// Python's operators and delimiters, in type order; the backslash last.
constexpr DefaultOperator kDefaultOperatorRows[] = {
    {LPAR, "("},         {RPAR, ")"},           {LSQB, "["},          {RSQB, "]"},
    {COLON, ":"},        {COMMA, ","},          {SEMI, ";"},          {PLUS, "+"},
    {MINUS, "-"},        {STAR, "*"},           {SLASH, "/"},         {VBAR, "|"},
    {AMPER, "&"},        {LESS, "<"},           {GREATER, ">"},       {EQUAL, "="},
    {DOT, "."},          {PERCENT, "%"},        {BACKQUOTE, "`"},     {LBRACE, "{"},
    {RBRACE, "}"},       {EQEQUAL, "=="},       {NOTEQUAL, "!="},     {LESSEQUAL, "<="},
    {GREATEREQUAL, ">="}, {TILDE, "~"},         {CIRCUMFLEX, "^"},    {LEFTSHIFT, "<<"},
    {RIGHTSHIFT, ">>"},  {DOUBLESTAR, "**"},    {PLUSEQUAL, "+="},    {MINEQUAL, "-="},
    {STAREQUAL, "*="},   {SLASHEQUAL, "/="},    {PERCENTEQUAL, "%="}, {AMPEREQUAL, "&="},
    {VBAREQUAL, "|="},   {CIRCUMFLEXEQUAL, "^="}, {LEFTSHIFTEQUAL, "<<="}, {RIGHTSHIFTEQUAL, ">>="},
    {DOUBLESTAREQUAL, "**="}, {DOUBLESLASH, "//"}, {DOUBLESLASHEQUAL, "//="}, {AT, "@"},
    {RARROW, "->"},      {ELLIPSIS, "..."},     {BACKSLASH, "\\"},
};

// A script integer as a token type: 0, or -1 with OverflowError or
// TypeError set.
int ConvertTokenType(PyObject* value, tTokenType* out) {
  // Takes an int or anything with __index__; a float or a string fails here with TypeError.
  const PyRef index = PyRef::Steal(PyNumber_Index(value));
  if (!index) return -1;
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (number == -1 && PyErr_Occurred()) return -1;
  // For a value beyond long long, `number` is -1 and only `overflow` tells the sign. 2**63 gives
  // overflow 1 and number -1, so the sign of `number` counts only when overflow is 0; otherwise a
  // huge positive value would be reported as negative.
  if (overflow < 0 || (overflow == 0 && number < 0)) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative value to enum tTokenType");
    return -1;
  }
  // Every value that fits the enum's 32 bits is accepted, named or not: 100 passes, 4294967296
  // does not.
  if (overflow > 0 || number > 0xFFFFFFFFLL) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to enum tTokenType");
    return -1;
  }
  *out = static_cast<tTokenType>(number);
  return 0;
}

// Callers settle the type first: `self` is a row because these functions are slots and accessors
// of the row class, and EntryRichCompare checks `other` before casting it.
tOperatorTableEntry* AsEntry(PyObject* obj) { return vorn::As<tOperatorTableEntry>(obj); }

using EntryRefs = vorn::RefFields<tOperatorTableEntry, &tOperatorTableEntry::text>;

// Used both to unpack the arguments and to write the class's doc, so the two agree. The order is
// also the one in which MakeDefaultOperators passes its values.
constexpr vorn::Params kEntryParams{"__init__", {"type", "text"}};

// An empty text would match at every position without moving the cursor.
bool RefuseEmptyText(PyObject* text) {
  // None is not bytes and passes, which lets SetText store it; EntryInit turns None away before it
  // gets here.
  if (PyBytes_Check(text) && PyBytes_GET_SIZE(text) == 0) {
    PyErr_SetString(PyExc_ValueError, "operator text must not be empty");
    return true;
  }
  return false;
}

// Leaves a row that can be read and released even if __init__ never runs or fails. The arguments
// are ignored here and read by EntryInit. A search that reaches a row still in this state raises
// TypeError, because its text is None.
PyObject* EntryNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  AsEntry(self)->text = vorn::NewNone();
  AsEntry(self)->text_len = 0;
  AsEntry(self)->type = ENDMARKER;
  return self;
}

// Checks both arguments before it changes the row, so a failed call leaves the old text, length
// and type in place. Script code may call __init__ again on a row that already stands in a table,
// which is why this counts as a text change too.
int EntryInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kEntryParams.Unpack(args, kwargs, arg)) return -1;
  tTokenType type;
  if (ConvertTokenType(arg[0], &type) < 0) return -1;
  PyObject* const text = arg[1];
  if (!vorn::CheckNamedArg(text, &PyBytes_Type, "text", true)) return -1;
  if (text == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return -1;
  }
  if (RefuseEmptyText(text)) return -1;
  vorn::SetRef(AsEntry(self)->text, vorn::NewRef(text));
  // Set here and not in SetText, so it can differ from the current text's length later; the search
  // uses the smaller of the two.
  AsEntry(self)->text_len = PyBytes_GET_SIZE(text);
  ++gOperatorTextVersion;
  AsEntry(self)->type = type;
  return 0;
}

PyObject* GetText(PyObject* self, void*) { return vorn::NewRefOrNone(AsEntry(self)->text); }

// Replaces the text but leaves text_len alone. A row made with "<<" and then given "<<=" keeps
// text_len 2, so once it is the search's candidate, later rows need only begin with "<<" for the
// walk to go on.
int SetText(PyObject* self, PyObject* value, void*) {
  if (!value) value = Py_None;  // deleting the text leaves None
  if (!vorn::CheckExactArg(value, &PyBytes_Type, true)) return -1;
  if (RefuseEmptyText(value)) return -1;
  vorn::SetRef(AsEntry(self)->text, vorn::NewRef(value));
  // A row does not know which tables hold it, so one counter serves them all: each tokenizer's
  // index was built at some version and is rebuilt at its next operator search once the counter
  // has moved on. Without this step a search could still match the old text.
  ++gOperatorTextVersion;
  return 0;
}

PyObject* GetType(PyObject* self, void*) { return PyLong_FromUnsignedLong(AsEntry(self)->type); }

// Leaves gOperatorTextVersion alone, since the search index is built from texts and their lengths
// and does not depend on the type.
int SetType(PyObject* self, PyObject* value, void*) {
  // A null value means the attribute is being deleted; unlike the text, the type has no None to
  // fall back to.
  if (!value) {
    PyErr_SetString(PyExc_NotImplementedError, "__del__");
    return -1;
  }
  tTokenType type;
  if (ConvertTokenType(value, &type) < 0) return -1;
  AsEntry(self)->type = type;
  return 0;
}

// Three-way order of two texts as unsigned bytes, a proper prefix first.
int CompareBytes(PyObject* a, PyObject* b) {
  const Py_ssize_t len_a = PyBytes_GET_SIZE(a);
  const Py_ssize_t len_b = PyBytes_GET_SIZE(b);
  // Only the shared length is compared, and a tie there goes to the shorter text. "<" and "<<" tie
  // on one byte, so "<" comes first; "**" comes before "*=" because 0x2A is below 0x3D.
  const int c = std::memcmp(PyBytes_AS_STRING(a), PyBytes_AS_STRING(b), len_a < len_b ? len_a : len_b);
  if (c != 0) return c < 0 ? -1 : 1;
  return len_a < len_b ? -1 : (len_a > len_b ? 1 : 0);
}

PyObject* Answer(bool value) { return PyBool_FromLong(value); }

// Orders rows by text, then by type. Sorting a table this way puts rows with the same first byte
// together and each text after its own prefixes, as the operator search needs: for the input "<="
// it takes "<", passes "<<" and "<<=", which also begin with "<", and then takes "<=".
PyObject* EntryRichCompare(PyObject* self, PyObject* other, int op) {
  if (op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
  if (!IsOperatorEntry(other, OperatorEntryType())) {
    // A row sorts before, and equals, anything that is not a row.
    return Answer(op == Py_EQ || op == Py_LT || op == Py_LE);
  }
  const tOperatorTableEntry* const a = AsEntry(self);
  const tOperatorTableEntry* const b = AsEntry(other);
  if (!PyBytes_Check(a->text) || !PyBytes_Check(b->text)) {
    // A text was set to None: compare the pairs the way tuples compare.
    const PyRef left = PyRef::Steal(Py_BuildValue("(Ok)", a->text, static_cast<unsigned long>(a->type)));
    const PyRef right = PyRef::Steal(Py_BuildValue("(Ok)", b->text, static_cast<unsigned long>(b->type)));
    if (!left || !right) return nullptr;
    // With None on one side only, == and != still answer, but an ordering raises TypeError. With
    // None on both sides the first items tie and the types decide.
    return PyObject_RichCompare(left.get(), right.get(), op);
  }
  int order = CompareBytes(a->text, b->text);
  if (order == 0 && a->type != b->type) order = a->type < b->type ? -1 : 1;
  switch (op) {
    case Py_LT: return Answer(order < 0);
    case Py_LE: return Answer(order <= 0);
    case Py_EQ: return Answer(order == 0);
    case Py_NE: return Answer(order != 0);
    case Py_GT: return Answer(order > 0);
    // Only Py_GE is left, as other values of `op` were turned away at the top.
    default: return Answer(order >= 0);
  }
}

// text_len has no accessor, so scripts cannot read or set it.
PyGetSetDef kEntryGetSet[] = {vorn::GetSet<&GetText, &SetText>("text", "The operator's bytes."),
                              vorn::GetSet<&GetType, &SetType>("type", "The token type the operator produces."),
                              vorn::kGetSetEnd};

// There is a comparison slot but no hash slot, so CPython makes rows unhashable: they cannot be
// dict keys or set members.
PyType_Slot kEntrySlots[] = {
    {Py_tp_new, vorn::SlotFn<&EntryNew>},
    {Py_tp_init, vorn::SlotFn<&EntryInit>},
    {Py_tp_dealloc, vorn::SlotFn<&EntryRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&EntryRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&EntryRefs::Clear>},
    {Py_tp_richcompare, vorn::SlotFn<&EntryRichCompare>},
    {Py_tp_getset, kEntryGetSet},
    vorn::DocSlot("tOperatorTableEntry", kEntryParams,
                  "One row of an operator table: the bytes of an operator and the token type it produces."),
    {0, nullptr}};

PyType_Spec kEntrySpec{.name = "zorezive.lexfeed.tOperatorTableEntry",
                       .basicsize = sizeof(tOperatorTableEntry),
                       .flags = vorn::kGcTypeFlags,
                       .slots = kEntrySlots};

}  // namespace

int AddTokenTypes(PyObject* module) {
  for (const TokenTypeName& member : kTokenTypeNames) {
    if (PyModule_AddIntConstant(module, member.name, static_cast<long>(member.value)) < 0) return -1;
  }
  return 0;
}

int AddOperatorEntryClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kEntrySpec);
  // The state takes over the reference, and MakeDefaultOperators later calls the class through it.
  // On failure the type is null and the state stays empty.
  gState->operator_entry_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? 0 : -1;
}

// Returns a new list in the array's order, which is by type and not by text, so it must be sorted
// before it is searched. Walked as it stands, the input "<<" would give only "<", since the next
// row, ">", does not begin with "<" and ends the walk.
PyObject* MakeDefaultOperators() {
  constexpr Py_ssize_t count = sizeof kDefaultOperatorRows / sizeof kDefaultOperatorRows[0];
  PyRef list = PyRef::Steal(PyList_New(count));
  if (!list) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    const DefaultOperator& row = kDefaultOperatorRows[i];
    // "k" passes the type as an unsigned long and "y" turns the C string into bytes. Going through
    // the class runs EntryInit, so text_len is set and the values are checked as for a script's
    // own row.
    PyObject* const entry = PyObject_CallFunction(gState->operator_entry_class.get(), "ky",
                                                  static_cast<unsigned long>(row.type), row.text);
    if (!entry) return nullptr;
    // The list takes over the reference to the entry. Slots not yet filled are null, which the
    // list's release copes with if a later row fails.
    PyList_SET_ITEM(list.get(), i, entry);
  }
  return list.release();
}

}  // namespace zorezive::lexfeed
