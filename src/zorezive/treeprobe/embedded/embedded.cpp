// The classes CEmbeddedCodePart and CEmbeddedCodeOps: construction, the
// operation table, and the script-visible methods, which check their
// arguments and call the class's own operations.
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/access/access.h"
#include "zorezive/treeprobe/embedded/embedded.h"

namespace zorezive::treeprobe {

using vorn::PyRef;

namespace {

// Builds the two script-visible classes for code found inside tokens and puts an argument-checking
// layer in front of the operations. A call from script is unpacked into a local array, its
// arguments are checked or converted, and the work then goes through the object's ops table to
// functions defined in the neighbouring sources. OpsNew sets that table, so it is there before
// __init__ runs; OpsInit adds the kind constants and the parser. Part records come from script
// through PartNew and PartInit, or from C++ through NewEmbeddedCodePart. AddEmbeddedCode has to
// run first, because both classes are looked up in gState.
CEmbeddedCodeOps* AsOps(PyObject* obj) { return vorn::As<CEmbeddedCodeOps>(obj); }

// ---- CEmbeddedCodePart ----

using PartRefs = vorn::RefFields<CEmbeddedCodePart, &CEmbeddedCodePart::kind, &CEmbeddedCodePart::text,
                                 &CEmbeddedCodePart::pos_info, &CEmbeddedCodePart::exp_logical>;

// Subclasses of CStanza pass too. FindExpPartInPartList tests exp_logical for None and then treats
// it as a CStanza, so a value of another type has to be stopped before it is stored.
bool CheckStanzaOrNone(PyObject* value) {
  if (value == Py_None || PyObject_TypeCheck(value, stanza_api::CStanzaType)) return true;
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name,
               stanza_api::CStanzaType->tp_name);
  return false;
}

// Takes borrowed arguments: NewRef makes the reference that each field then owns. SetRef is used
// because the fields may already hold values, the Nones of PartNew or those of an earlier
// __init__.
void SetPartFields(CEmbeddedCodePart* part, PyObject* kind, PyObject* text, PyObject* pos_info,
                   PyObject* exp_logical) {
  vorn::SetRef(part->kind, NewRef(kind));
  vorn::SetRef(part->text, NewRef(text));
  vorn::SetRef(part->pos_info, NewRef(pos_info));
  vorn::SetRef(part->exp_logical, NewRef(exp_logical));
}

// Ignores the constructor arguments, which PartInit reads. All four fields become None here, so a
// record made by __new__ alone, or one whose __init__ failed, still has an object in each field.
PyObject* PartNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* const part = vorn::As<CEmbeddedCodePart>(obj);
  SetPartFields(part, Py_None, Py_None, Py_None, Py_None);
  return obj;
}

// The 3 is the number of required parameters. CEmbeddedCodePart(1, "x", pos) is therefore
// complete: arg[3] comes out null and PartInit stores None as exp_logical.
constexpr vorn::Params kPartParams{"__init__", {"kind", "text", "pos_info", "exp_logical"}, 3};

int PartInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[4];
  if (!kPartParams.Unpack(args, kwargs, arg)) return -1;
  PyObject* const exp_logical = arg[3] ? arg[3] : Py_None;
  // The check comes before the first store, so a rejected exp_logical leaves the record with the
  // values it had.
  if (!CheckStanzaOrNone(exp_logical)) return -1;
  SetPartFields(vorn::As<CEmbeddedCodePart>(self), arg[0], arg[1], arg[2], exp_logical);
  return 0;
}

PyMemberDef kPartMembers[] = {
    vorn::Member<&CEmbeddedCodePart::kind>("kind", "The part's kind (1 to 6)."),
    vorn::Member<&CEmbeddedCodePart::text>("text", "The part's text."),
    vorn::Member<&CEmbeddedCodePart::pos_info>("pos_info", "The _CTextPosInfo of the part's first character."),
    vorn::Member<&CEmbeddedCodePart::exp_logical>("exp_logical", "The CStanza made from the part's code, or None."),
    vorn::kMembersEnd};

// PartRefs provides dealloc, traverse and clear from one list of fields. A new PyObject* field has
// to join that list, or the garbage collector does not see it and its reference is not dropped
// with the record.
PyType_Slot kPartSlots[] = {{Py_tp_new, vorn::SlotFn<&PartNew>},
                            {Py_tp_init, vorn::SlotFn<&PartInit>},
                            {Py_tp_dealloc, vorn::SlotFn<&PartRefs::Dealloc>},
                            {Py_tp_traverse, vorn::SlotFn<&PartRefs::Traverse>},
                            {Py_tp_clear, vorn::SlotFn<&PartRefs::Clear>},
                            {Py_tp_members, kPartMembers},
                            vorn::DocSlot("CEmbeddedCodePart", kPartParams,
                                          "One part of a token that holds code: its kind, text, position and the\n"
                                          "logical line of its code."),
                            {0, nullptr}};

// CPython takes __module__ from the part of the name before the last dot, here zorezive.treeprobe,
// and the class name from the rest. kGcTypeFlags goes with the traverse and clear slots above.
PyType_Spec kPartSpec{.name = "zorezive.treeprobe.CEmbeddedCodePart",
                      .basicsize = sizeof(CEmbeddedCodePart),
                      .flags = vorn::kGcTypeFlags,
                      .slots = kPartSlots};

// ---- CEmbeddedCodeOps: table, lifetime ----

const EmbeddedCodeOpsTable kOpsTable{
    vorn::Guard<&IsFString>,
    vorn::Guard<&IsCommentedTypeHint>,
    vorn::Guard<&FindCommentedTypeHintOffset>,
    vorn::Guard<&GetFStringFragmentList>,
    vorn::Guard<&RawPartList>,
    vorn::Guard<&IsEmbeddedCodeKind>,
    vorn::Guard<&IsStringifiedTypeHintToken>,
    vorn::Guard<&IsTypeHintColon>,
    vorn::Guard<&EmbeddedCodeTokenList>,
    vorn::Guard<&GetExpressionsInLogical>,
    vorn::Guard<&GetExpressionPartList>,
    vorn::Guard<&GetExpLogicals>,
    vorn::Guard<&GetPartList>,
    vorn::Guard<&GetExpPartForLogicalAndPos>,
    vorn::Guard<&GetExpressionPartForPosInfo>,
    vorn::Guard<&FindExpPartInPartList>,
};

using OpsRefs = vorn::RefFields<CEmbeddedCodeOps, &CEmbeddedCodeOps::_fPGenParser>;

// The table is set here and not in OpsInit because the script methods call through self->ops
// without a null test, and an object can exist without its __init__ having run. Until then the
// kind constants are 0, from the zeroed allocation, and the parser is None.
PyObject* OpsNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  CEmbeddedCodeOps* const self = AsOps(obj);
  // kOpsTable is filled by position, so its entries must keep the order of the members of
  // EmbeddedCodeOpsTable. Neighbours of the same signature, such as IsFString and
  // IsCommentedTypeHint, could change places without the compiler noticing.
  self->ops = &kOpsTable;
  self->_fPGenParser = NewNone();
  return obj;
}

int OpsInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  // OpsNew accepts any arguments, so they are turned away here. kwargs is null when the call has
  // no keywords, hence the test before its size is read.
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "CEmbeddedCodeOps() takes no arguments");
    return -1;
  }
  CEmbeddedCodeOps* const self = AsOps(obj);
  // OpsInit is a free function, so the plain names on the right are the PartKind enumerators and
  // not the fields of self. The copies let script code read the kinds from an instance.
  self->kFStringExpressionPart = kFStringExpressionPart;
  self->kStringifiedAnnotationPart = kStringifiedAnnotationPart;
  self->kCommentedTypeHintPart = kCommentedTypeHintPart;
  self->kStringPart = kStringPart;
  self->kFormatPart = kFormatPart;
  self->kConversionPart = kConversionPart;
  // The annotation test parses with the 3.8 grammar as Python 3.9 reads it.
  const PyRef version = PyRef::Steal(Py_BuildValue("(iii)", 3, 9, 0));
  // parser_class and default_grammar must be in gState before the first instance is made. The
  // argument list ends at the first null pointer, so an empty grammar would silently shorten the
  // call. If the version tuple fails, its exception is still set when -1 is returned.
  PyRef parser = version ? PyRef::Steal(PyObject_CallFunctionObjArgs(gState->parser_class.get(), version.get(),
                                                                     gState->default_grammar.get(), nullptr))
                         : PyRef();
  if (!parser) return -1;
  // SetRef takes over the released reference, in place of the None from OpsNew or the parser of an
  // earlier __init__. It is reached only with a finished parser, so a failed call keeps the old
  // one.
  vorn::SetRef(self->_fPGenParser, parser.release());
  return 0;
}

// ---- script faces ----

// Argument checks of the script-visible methods: None passes everywhere.
bool CheckText(PyObject* value, const char* name) {
  // The final true is what lets None through. An operation that cannot work with None needs a test
  // of its own, as PyGetExpLogicals has.
  return vorn::CheckNamedArg(value, &PyUnicode_Type, name, true);
}

bool CheckPosInfo(PyObject* value, const char* name) {
  return CheckInstanceArg(value, textkit_api::TextPosInfoClass, name);
}

// Converts an index argument. -1 is both a legal value and the error mark of the conversion, so
// the pending exception decides: a script's -1 gives out = -1 and true, while an object that is no
// integer gives false. The range is not looked at, and no exception may be pending on entry.
bool Index(PyObject* value, Py_ssize_t& out) {
  out = vorn::AsSsize(value);
  return !(out == -1 && PyErr_Occurred());
}

// Unpack leaves an omitted optional argument null, while the checks and operations expect None for
// "not given". The result is borrowed, as both inputs are.
PyObject* Or(PyObject* given, PyObject* fallback) { return given ? given : fallback; }

// A parameter list without a number makes all its parameters required, and the methods that use
// one read arg[] directly. With a number, only that many are required and the rest may come out
// null, which is why those methods go through Or().
constexpr vorn::Params kSParams{"IsFString", {"s"}};
PyObject* PyIsFString(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSParams.Unpack(args, nargs, kwnames, arg) || !CheckText(arg[0], "s")) return nullptr;
  // The operation can also answer kTruthFailed with an exception set. TruthObject handles that
  // third answer; PyBool_FromLong would turn it into True, since it is not 0.
  return TruthObject(AsOps(self)->ops->IsFString(AsOps(self), arg[0]));
}

constexpr vorn::Params kHintParams{"IsCommentedTypeHint", {"s"}};
PyObject* PyIsCommentedTypeHint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kHintParams.Unpack(args, nargs, kwnames, arg) || !CheckText(arg[0], "s")) return nullptr;
  return TruthObject(AsOps(self)->ops->IsCommentedTypeHint(AsOps(self), arg[0]));
}

constexpr vorn::Params kOffsetParams{"_FindCommentedTypeHintOffset", {"s"}};
PyObject* PyFindOffset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kOffsetParams.Unpack(args, nargs, kwnames, arg) || !CheckText(arg[0], "s")) return nullptr;
  const Py_ssize_t offset = AsOps(self)->ops->_FindCommentedTypeHintOffset(AsOps(self), arg[0]);
  // Two negative answers must be kept apart here: -1 means that there is no type comment and
  // reaches the script as the int -1, while kTruthFailed means that an exception is set.
  return offset == kTruthFailed ? nullptr : PyLong_FromSsize_t(offset);
}

constexpr vorn::Params kFragmentParams{"_GetFStringFragmentList", {"contents", "raw_string", "start_pos_info"}};
PyObject* PyFragmentList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int raw;
  // The order of the tests matters: arg[] may be read only once Unpack has succeeded, and raw has
  // a value only after TruthArg. start_pos_info is required here, so a caller without a position
  // has to pass None itself.
  if (!kFragmentParams.Unpack(args, nargs, kwnames, arg) || !CheckText(arg[0], "contents") ||
      !TruthArg(arg[1], raw) || !CheckPosInfo(arg[2], "start_pos_info")) {
    return nullptr;
  }
  return AsOps(self)->ops->_GetFStringFragmentList(AsOps(self), arg[0], raw, arg[2]);
}

constexpr vorn::Params kRawParams{"_RawPartList", {"s", "exp_only=False", "start_pos_info"}, 1};
PyObject* PyRawPartList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int exp_only;
  // The optional position gets its None from Or() both in the check and in the call below.
  // exp_only goes to TruthArg just as Unpack left it.
  if (!kRawParams.Unpack(args, nargs, kwnames, arg) || !CheckText(arg[0], "s") || !TruthArg(arg[1], exp_only) ||
      !CheckPosInfo(Or(arg[2], Py_None), "start_pos_info")) {
    return nullptr;
  }
  return AsOps(self)->ops->_RawPartList(AsOps(self), arg[0], exp_only, Or(arg[2], Py_None));
}

constexpr vorn::Params kKindParams{"_IsEmbeddedCodeKind", {"kind"}};
// kind is not checked for its type, because the operation compares by equality and so can take any
// object. An exception from that comparison comes back as kTruthFailed.
PyObject* PyIsEmbeddedCodeKind(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kKindParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return TruthObject(AsOps(self)->ops->_IsEmbeddedCodeKind(AsOps(self), arg[0]));
}

constexpr vorn::Params kStringifiedParams{"_IsStringifiedTypeHintToken", {"logical", "tok_i", "top_node"}};
PyObject* PyIsStringifiedTypeHintToken(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  Py_ssize_t tok_i;
  // tok_i is filled only when the whole chain succeeds, and top_node is handed on unchecked.
  if (!kStringifiedParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalArg(arg[0]) || !Index(arg[1], tok_i)) {
    return nullptr;
  }
  return TruthObject(AsOps(self)->ops->_IsStringifiedTypeHintToken(AsOps(self), arg[0], tok_i, arg[2]));
}

constexpr vorn::Params kColonParams{"_IsTypeHintColon", {"node", "tok_i"}};
PyObject* PyIsTypeHintColon(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  Py_ssize_t tok_i;
  if (!kColonParams.Unpack(args, nargs, kwnames, arg) || !CheckNodeArg(arg[0], "node") || !Index(arg[1], tok_i)) {
    return nullptr;
  }
  // PyBool_FromLong is enough because this operation has no failure answer. Should it ever get
  // one, this line needs TruthObject like the other truth methods.
  return PyBool_FromLong(AsOps(self)->ops->_IsTypeHintColon(AsOps(self), arg[0], tok_i));
}

constexpr vorn::Params kTokenListParams{"_EmbeddedCodeTokenList", {"logical", "top_node"}};
PyObject* PyEmbeddedCodeTokenList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kTokenListParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalArg(arg[0])) return nullptr;
  // The result goes to the script as it is: a new reference to the pairs, None when the line holds
  // no code, or nullptr with the exception set.
  return AsOps(self)->ops->_EmbeddedCodeTokenList(AsOps(self), arg[0], arg[1]);
}

constexpr vorn::Params kInLogicalParams{"GetExpressionsInLogical", {"logical", "top_node"}, 1};
PyObject* PyGetExpressionsInLogical(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kInLogicalParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalArg(arg[0])) return nullptr;
  // Unlike _EmbeddedCodeTokenList, top_node may be left out here and then becomes None, the value
  // the operations in parts.cpp use for their own nested calls.
  return AsOps(self)->ops->GetExpressionsInLogical(AsOps(self), arg[0], Or(arg[1], Py_None));
}

constexpr vorn::Params kExpListParams{"GetExpressionPartList", {"tok_str", "scope_name", "start_pos_info"}, 1};
// tok_str has no check here or in PyGetPartList, since GetPartList makes a str of it through
// textkit_api::AsStr. Only scope_name and the position are held to their types.
PyObject* PyGetExpressionPartList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kExpListParams.Unpack(args, nargs, kwnames, arg) || !CheckText(Or(arg[1], Py_None), "scope_name") ||
      !CheckPosInfo(Or(arg[2], Py_None), "start_pos_info")) {
    return nullptr;
  }
  return AsOps(self)->ops->GetExpressionPartList(AsOps(self), arg[0], Or(arg[1], Py_None), Or(arg[2], Py_None));
}

constexpr vorn::Params kLogicalsParams{"_GetExpLogicals", {"text", "start_pos_info"}, 1};
PyObject* PyGetExpLogicals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kLogicalsParams.Unpack(args, nargs, kwnames, arg) || !CheckText(arg[0], "text") ||
      !CheckPosInfo(Or(arg[1], Py_None), "start_pos_info")) {
    return nullptr;
  }
  // CheckText lets None pass, and GetExpLogicals tests only for an empty str, so None would travel
  // on to GetLogicalsFromText. It is stopped here with the error that len(None) gives in Python.
  if (arg[0] == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return nullptr;
  }
  return AsOps(self)->ops->_GetExpLogicals(AsOps(self), arg[0], Or(arg[1], Py_None));
}

constexpr vorn::Params kPartListParams{"GetPartList", {"tok_str", "exp_only=False", "scope_name", "start_pos_info"}, 1};
PyObject* PyGetPartList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  int exp_only;
  // The tests run in parameter order, so with several bad arguments the leftmost checked one is
  // reported.
  if (!kPartListParams.Unpack(args, nargs, kwnames, arg) || !TruthArg(arg[1], exp_only) ||
      !CheckText(Or(arg[2], Py_None), "scope_name") || !CheckPosInfo(Or(arg[3], Py_None), "start_pos_info")) {
    return nullptr;
  }
  return AsOps(self)->ops->GetPartList(AsOps(self), arg[0], exp_only, Or(arg[2], Py_None), Or(arg[3], Py_None));
}

constexpr vorn::Params kLogicalPosParams{"GetExpPartForLogicalAndPos", {"logical", "lineno", "utf8_col"}};
PyObject* PyGetExpPartForLogicalAndPos(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  Py_ssize_t lineno, utf8_col;
  // lineno is a line of the file, not a row within the logical line, and utf8_col counts bytes:
  // behind a single "é" at the start of a line the column is 2.
  if (!kLogicalPosParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalArg(arg[0]) || !Index(arg[1], lineno) ||
      !Index(arg[2], utf8_col)) {
    return nullptr;
  }
  return AsOps(self)->ops->GetExpPartForLogicalAndPos(AsOps(self), arg[0], lineno, utf8_col);
}

constexpr vorn::Params kPosInfoParams{
    "GetExpressionPartForPosInfo", {"tok_str", "pos_info", "scope_name", "start_pos_info"}, 2};
PyObject* PyGetExpressionPartForPosInfo(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  // pos_info is left to FindExpPartInPartList, which is called only when the token has code parts.
  // For a token without any, the answer is None whatever pos_info is.
  if (!kPosInfoParams.Unpack(args, nargs, kwnames, arg) || !CheckText(Or(arg[2], Py_None), "scope_name") ||
      !CheckPosInfo(Or(arg[3], Py_None), "start_pos_info")) {
    return nullptr;
  }
  return AsOps(self)->ops->GetExpressionPartForPosInfo(AsOps(self), arg[0], arg[1], Or(arg[2], Py_None),
                                                        Or(arg[3], Py_None));
}

constexpr vorn::Params kFindParams{"FindExpPartInPartList", {"part_list", "pos_info"}};
PyObject* PyFindExpPartInPartList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  // part_list may be any iterable. Its items are checked one at a time during the search, so items
  // behind the point where the search stops are not looked at.
  if (!kFindParams.Unpack(args, nargs, kwnames, arg) || !CheckPosInfo(arg[1], "pos_info")) return nullptr;
  return AsOps(self)->ops->FindExpPartInPartList(AsOps(self), arg[0], arg[1]);
}

// The script name of a method comes from its Params, not from the C++ name: PyFindOffset appears
// as _FindCommentedTypeHintOffset. Each row must use the same Params that its function unpacks
// with, or the published signature and the accepted arguments drift apart.
PyMethodDef kOpsMethods[] = {
    vorn::Method<&PyIsFString>(kSParams, "Whether the token text is an f-string literal."),
    vorn::Method<&PyIsCommentedTypeHint>(kHintParams, "Whether the comment text is a type comment."),
    vorn::Method<&PyFindOffset>(kOffsetParams, "The offset just behind \"type:\" in a type comment, or -1."),
    vorn::Method<&PyFragmentList>(kFragmentParams,
                                  "The f-string contents cut at its delimiters: (position, text) pairs."),
    vorn::Method<&PyRawPartList>(kRawParams, "The parts of one token, without logical lines."),
    vorn::Method<&PyIsEmbeddedCodeKind>(kKindParams, "Whether parts of the kind hold code."),
    vorn::Method<&PyIsStringifiedTypeHintToken>(kStringifiedParams,
                                                "Whether the string token at tok_i stands where an annotation stands."),
    vorn::Method<&PyIsTypeHintColon>(kColonParams,
                                     "Whether the token at tok_i is the colon of an annotation under node."),
    vorn::Method<&PyEmbeddedCodeTokenList>(kTokenListParams,
                                           "The (text, position) pairs of the line's tokens that hold code, "
                                           "or None."),
    vorn::Method<&PyGetExpressionsInLogical>(kInLogicalParams,
                                             "The code parts of a line's tokens, nested ones included."),
    vorn::Method<&PyGetExpressionPartList>(kExpListParams, "The code parts of one token."),
    vorn::Method<&PyGetExpLogicals>(kLogicalsParams, "The logical lines of a piece of code placed at its position."),
    vorn::Method<&PyGetPartList>(kPartListParams,
                                 "The parts of one token, code parts with their logical lines, each followed "
                                 "by the code nested in it."),
    vorn::Method<&PyGetExpPartForLogicalAndPos>(kLogicalPosParams,
                                                "The innermost code part of the line at a position, or None."),
    vorn::Method<&PyGetExpressionPartForPosInfo>(kPosInfoParams,
                                                 "The innermost code part of one token at a position, or None."),
    vorn::Method<&PyFindExpPartInPartList>(kFindParams,
                                           "The innermost part whose logical line covers the position, or None."),
    vorn::kMethodsEnd};

// These read the copies stored by OpsInit. IsEmbeddedCodeKind works with the enumerators instead,
// so the fields inform scripts and do not steer that test.
PyMemberDef kOpsMembers[] = {
    vorn::Member<&CEmbeddedCodeOps::kFStringExpressionPart>("kFStringExpressionPart", nullptr),
    vorn::Member<&CEmbeddedCodeOps::kStringifiedAnnotationPart>("kStringifiedAnnotationPart", nullptr),
    vorn::Member<&CEmbeddedCodeOps::kCommentedTypeHintPart>("kCommentedTypeHintPart", nullptr),
    vorn::Member<&CEmbeddedCodeOps::kStringPart>("kStringPart", nullptr),
    vorn::Member<&CEmbeddedCodeOps::kFormatPart>("kFormatPart", nullptr),
    vorn::Member<&CEmbeddedCodeOps::kConversionPart>("kConversionPart", nullptr),
    vorn::Member<&CEmbeddedCodeOps::_fPGenParser>("_fPGenParser", "The parser of the annotation test."),
    vorn::kMembersEnd};

// OpsRefs lists only _fPGenParser because it is the one owned object: the ops pointer refers to a
// static table and the kinds are plain ints.
PyType_Slot kOpsSlots[] = {
    {Py_tp_new, vorn::SlotFn<&OpsNew>},
    {Py_tp_init, vorn::SlotFn<&OpsInit>},
    {Py_tp_dealloc, vorn::SlotFn<&OpsRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&OpsRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&OpsRefs::Clear>},
    {Py_tp_methods, kOpsMethods},
    {Py_tp_members, kOpsMembers},
    vorn::DocSlot("CEmbeddedCodeOps", "Finds the code inside f-strings, stringified annotations and type comments."),
    {0, nullptr}};

PyType_Spec kOpsSpec{.name = "zorezive.treeprobe.CEmbeddedCodeOps",
                     .basicsize = sizeof(CEmbeddedCodeOps),
                     .flags = vorn::kGcTypeFlags,
                     .slots = kOpsSlots};

}  // namespace

// Both classes are read from gState at each call and are empty until AddEmbeddedCode has stored
// them. Callers get a borrowed pointer.
PyTypeObject* EmbeddedCodeOpsType() { return vorn::AsType(gState->embedded_ops_class); }
PyTypeObject* EmbeddedCodePartType() { return vorn::AsType(gState->embedded_part_class); }

// Skips PartNew and PartInit, so exp_logical is not checked here: the caller must pass a CStanza
// or None, as GetPartList does. The int is made before the record, so its failure leaves no
// half-filled object behind.
PyObject* NewEmbeddedCodePart(int kind, PyObject* text, PyObject* pos_info, PyObject* exp_logical) {
  PyTypeObject* const type = EmbeddedCodePartType();
  const PyRef kind_value = PyRef::Steal(PyLong_FromLong(kind));
  PyObject* const obj = kind_value ? type->tp_alloc(type, 0) : nullptr;
  if (!obj) return nullptr;
  auto* const part = vorn::As<CEmbeddedCodePart>(obj);
  // Plain assignment is right here because the fields of a fresh allocation are null and hold
  // nothing to release.
  part->kind = kind_value.NewRef();
  part->text = NewRef(text);
  part->pos_info = NewRef(pos_info);
  part->exp_logical = NewRef(exp_logical);
  return obj;
}

// Both classes are stored in gState, which keeps them alive for the accessors above. Publishing
// the table comes last because EmbeddedCodeOpsType() reads the class stored just before it.
int AddEmbeddedCode(PyObject* module) {
  State& s = *gState;
  s.embedded_part_class = PyRef::Steal(AsObject(vorn::AddHeapType(module, &kPartSpec)));
  if (!s.embedded_part_class) return -1;
  s.embedded_ops_class = PyRef::Steal(AsObject(vorn::AddHeapType(module, &kOpsSpec)));
  return s.embedded_ops_class ? vorn::binding::PublishOpTable(EmbeddedCodeOpsType(), &kOpsTable) : -1;
}

}  // namespace zorezive::treeprobe
