// The analyzer interface CPGenAnalyzer and the parser driver
// CPGenParserImpl: construction (grammar, grammar parser, class list, node
// factory), the converter the grammar parser calls back, and the driver's
// small operations. The token feed is in feed.cpp.

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/binding.h"
#include "common/methods.h"
#include "common/override.h"
#include "common/types.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/treeprobe/treeprobe.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
namespace sp = sprout_api;

namespace {

// ---- CPGenAnalyzer ----

vorn::Overridable gAnalyzeSingleLogical{"AnalyzeSingleLogical"};

// The interface's AnalyzeSingleLogical: a script subclass's method, or
// NotImplementedError.
PyObject* AnalyzeSingleLogical(CPGenAnalyzer* self, PyObject* logical, int in_async_def, int first_in_def) {
  // Two outcomes are kept apart here: a false Find is a failed lookup and ends the call, while a
  // true one with an empty override means no script method was found, which becomes
  // NotImplementedError.
  PyRef override;
  if (!gAnalyzeSingleLogical.Find(AsObject(self), override)) return nullptr;
  if (!override) {
    PyErr_SetString(PyExc_NotImplementedError, "AnalyzeSingleLogical");
    return nullptr;
  }
  // The flags travel as the shared True and False objects, borrowed for the length of the call.
  // All three values go by position, so an override has to accept first_in_def even when it is
  // false.
  PyObject* const args[] = {logical, in_async_def ? Py_True : Py_False, first_in_def ? Py_True : Py_False};
  return PyObject_Vectorcall(override.get(), args, 3, nullptr);
}

// Filled at set-up: convert is the converter's own, bound from sprout.
api::CPGenAnalyzerOps gAnalyzerOps{nullptr, vorn::Guard<&AnalyzeSingleLogical>};

// The trailing 2 is the count of required parameters: logical and in_async_def must be given,
// while first_in_def may be left out.
constexpr vorn::Params kAnalyzeParams{"AnalyzeSingleLogical", {"logical", "in_async_def", "first_in_def=False"}, 2};

// The face that scripts see. It checks its arguments first, so a bad call gets an argument error
// rather than NotImplementedError. It does not look for an override: a subclass method that calls
// up to this one would otherwise be found again and call itself without end.
PyObject* PyAnalyzeSingleLogical(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int in_async_def, first_in_def;
  if (!kAnalyzeParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalArg(arg[0]) ||
      !TruthArg(arg[1], in_async_def) || !TruthArg(arg[2], first_in_def)) {
    return nullptr;
  }
  PyErr_SetString(PyExc_NotImplementedError, "AnalyzeSingleLogical");
  return nullptr;
}

// The converter's own tp_new builds the object, then its op table pointer is replaced by this
// class's, so that C++ callers reach AnalyzeSingleLogical through ops. A null from the base
// constructor is passed on untouched.
PyObject* AnalyzerNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = sp::NodeConverterType->tp_new(type, args, kwargs);
  if (self) vorn::As<CPGenAnalyzer>(self)->ops = &gAnalyzerOps;
  return self;
}

PyMethodDef kAnalyzerMethods[] = {
    vorn::Method<&PyAnalyzeSingleLogical>(
        kAnalyzeParams, "Analyses one logical line: None, or the exception that says why the line is bad."),
    vorn::kMethodsEnd};

PyType_Slot kAnalyzerSlots[] = {{Py_tp_new, vorn::SlotFn<&AnalyzerNew>},
                                {Py_tp_methods, kAnalyzerMethods},
                                vorn::DocSlot("CPGenAnalyzer", "The analyzer interface of logical lines."),
                                {0, nullptr}};

PyType_Spec kAnalyzerSpec{.name = "zorezive.treeprobe.CPGenAnalyzer",
                          .basicsize = sizeof(CPGenAnalyzer),
                          .flags = vorn::kTypeFlags,
                          .slots = kAnalyzerSlots};

// ---- CPGenParserImpl: the converter and small operations ----

CPGenParserImpl* AsParser(PyObject* obj) { return vorn::As<CPGenParserImpl>(obj); }
// Before __init__ has run the field holds None rather than a factory, so callers go through
// CheckInitialised first.
CNodeFactory* FactoryOf(CPGenParserImpl* self) { return vorn::As<CNodeFactory>(self->_fNodeFactory); }

// What __init__ makes (the grammar parser, the node factory and the
// match/case parser) is there: true, or false with RuntimeError.
// (Tested for every node the grammar parser reports: three plain tests.)
bool Unset(PyObject* field) { return !field || field == Py_None; }

// A field can be None, as ParserNew leaves it, or null once cleared; both count as unset. The
// match/case parser is the last of the three that __init__ stores, so a first __init__ that fails
// while making it leaves the object refused here, although the grammar parser and factory already
// exist.
bool CheckInitialised(CPGenParserImpl* self) {
  if (Unset(self->_fParser) || Unset(self->_fNodeFactory) || Unset(self->_fMatchCaseStatementParser)) {
    PyErr_SetString(PyExc_RuntimeError, "CPGenParserImpl.__init__ was not called");
    return false;
  }
  return true;
}

PyObject* Convert(CPGenAnalyzer* self, PyObject*, int type, PyObject* value, PyObject* context, PyObject* children) {
  // Convert sits in the analyzer part of the op table and so receives the base type. The downcast
  // holds because kParserOps, the table that names this function, is installed by ParserNew on
  // parser objects.
  CPGenParserImpl* const parser = vorn::As<CPGenParserImpl>(AsObject(self));
  if (!CheckInitialised(parser)) return nullptr;
  return FactoryConvert(FactoryOf(parser), type, value, context, children);
}

// The tree goes back to this parser's own node factory, through the factory's op table. The check
// comes first because FactoryOf would otherwise treat None as a factory.
PyObject* DiscardNode(CPGenParserImpl* self, PyObject* node) {
  if (!CheckInitialised(self)) return nullptr;
  CNodeFactory* const factory = FactoryOf(self);
  return factory->ops->DiscardNodes(factory, node, 0);
}

// The rule name of a rule text: before the first ":", stripped.
PyRef RuleName(PyObject* text) {
  // A str's partition gives three parts even when the separator is absent, so item 0 exists either
  // way: "atom : NAME" gives "atom ", stripped to "atom", and a plain "atom" gives itself.
  const PyRef parts = PyRef::Steal(PyObject_CallMethod(text, "partition", "s", ":"));
  if (!parts) return PyRef();
  return PyRef::Steal(PyObject_CallMethod(PyTuple_GET_ITEM(parts.get(), 0), "strip", nullptr));
}

// Every node class of the module's namespace, in order, enters
// the rules it claims into kClsForState.
int MergeSupportedRules() {
  PyObject* const table = gState->cls_for_state.get();
  PyTypeObject* const node = vorn::AsType(gState->node_class);
  // PyDict_Values makes a list of its own, so the attribute reads and iteration below, which can
  // run script code, do not walk the live module dictionary.
  const PyRef items = PyRef::Steal(PyDict_Values(gState->module_dict.get()));
  if (!items) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* const cls = PyList_GET_ITEM(items.get(), i);
    // The namespace also holds modules, functions and constants. Comparing the metatype first
    // proves that the value is a class before it is cast for the subtype test. The node base class
    // passes as well, being a subtype of itself.
    if (Py_TYPE(cls) != Py_TYPE(AsObject(node)) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls), node)) {
      continue;
    }
    const PyRef rules = PyRef::Steal(PyObject_GetAttrString(cls, "kSupportedRules"));
    const PyRef iter = rules ? PyRef::Steal(PyObject_GetIter(rules.get())) : PyRef();
    if (!iter) return -1;
    while (PyObject* const text = PyIter_Next(iter.get())) {
      // Ownership is taken at once, so each early return below releases the item.
      const PyRef owned = PyRef::Steal(text);
      const PyRef name = RuleName(text);
      // A later class that claims the same rule replaces the earlier one, and a claim also
      // replaces what the table held at set-up. Running the merge again over the same classes
      // gives the same table.
      if (!name || PyDict_SetItem(table, name.get(), cls) < 0) return -1;
    }
    // PyIter_Next returns null both at the end and on failure; the pending exception is what tells
    // them apart.
    if (PyErr_Occurred()) return -1;
  }
  return 0;
}

// Makes a list indexed directly by token or rule number. The largest key of number2symbol fixes
// its length, and each number is turned into a name and then into a class through kClsForState.
// The supported rules are merged first, since the lookups below read that table.
PyObject* BuildClsForStateList(CPGenParserImpl* self) {
  if (MergeSupportedRules() < 0) return nullptr;
  const PyRef number2symbol = PyRef::Steal(PyObject_GetAttrString(self->_fGrammar, "number2symbol"));
  const PyRef keys = number2symbol ? PyRef::Steal(PySequence_List(number2symbol.get())) : PyRef();
  const PyRef token = keys ? PyRef::Borrow(PyDict_GetItemString(gState->module_dict.get(), "token")) : PyRef();
  const PyRef tok_name = token ? PyRef::Steal(PyObject_GetAttrString(token.get(), "tok_name")) : PyRef();
  if (!tok_name) {
    // PyDict_GetItemString reports no error for a missing key, so without this a missing "token"
    // would return null with no exception set.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, "token");
    return nullptr;
  }
  // Starting at -1 makes an empty grammar give a list of length 0. With keys 256, 257 and 300 the
  // list gets 301 slots, and the numbers that are not keys are filled in by the loop below.
  long largest = -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    const long key = PyLong_AsLong(PyList_GET_ITEM(keys.get(), i));
    // -1 is also a legal integer value, so it counts as a failure only when an exception is
    // pending.
    if (key == -1 && PyErr_Occurred()) return nullptr;
    largest = std::max(largest, key);
  }
  // The slots start out null and are filled in order. An early return releases the partly filled
  // list, which a list's deallocation allows for.
  PyRef list = PyRef::Steal(PyList_New(largest + 1));
  if (!list) return nullptr;
  for (long k = 0; k <= largest; ++k) {
    const PyRef number = PyRef::Steal(PyLong_FromLong(k));
    if (!number) return nullptr;
    // Rule names come first, and a number unknown there is looked up among the token names. Just
    // KeyError leads to that second lookup; other errors end the build. A number in neither table
    // gives the name None, because get does not raise.
    PyObject* name = PyObject_GetItem(number2symbol.get(), number.get());
    if (!name) {
      if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
      PyErr_Clear();
      name = PyObject_CallMethod(tok_name.get(), "get", "O", number.get());
      if (!name) return nullptr;
    }
    const PyRef owned_name = PyRef::Steal(name);
    PyObject* cls = PyDict_GetItemWithError(gState->cls_for_state.get(), name);  // borrowed
    if (!cls && PyErr_Occurred()) return nullptr;
    // A missing entry and an entry of None mean different things: a name absent from the table
    // gets the general node class, while a name stored with None gets the expression class.
    // Testing in this order keeps the two apart.
    if (!cls) cls = gState->node_class.get();
    if (cls == Py_None) cls = gState->expression_class.get();
    // PyList_SET_ITEM takes over a reference and cls is borrowed, so a new one is made for the
    // slot.
    PyList_SET_ITEM(list.get(), k, NewRef(cls));
  }
  return list.release();
}

int ShouldSkipSlashOp(CPGenParserImpl* self, Py_ssize_t tok_i, PyObject* positions) {
  return ShouldSkipSlash(self, tok_i, positions);
}

// ---- construction ----

PyObject* ModuleAttr(const char* name) {
  // The result is borrowed from the module's dictionary and must not be released by the caller.
  // The name is looked up on each call, so a value replaced in the module is seen by the next
  // parser made.
  PyObject* const value = PyDict_GetItemString(gState->module_dict.get(), name);  // borrowed
  if (!value) PyErr_Format(PyExc_AttributeError, "module 'zorezive.treeprobe' has no attribute '%s'", name);
  return value;
}

// An absolute grammar file as it is, else the installation's file.
PyRef GrammarPath(PyObject* grammar_file) {
  // The steps are chained: each runs only if the one before gave a result, and the first failure
  // falls through as null with its exception still set. The other builders below follow the same
  // pattern.
  PyObject* const os = ModuleAttr("os");
  const PyRef path = os ? PyRef::Steal(PyObject_GetAttrString(os, "path")) : PyRef();
  const PyRef isabs = path ? PyRef::Steal(PyObject_CallMethod(path.get(), "isabs", "O", grammar_file)) : PyRef();
  const int absolute = isabs ? PyObject_IsTrue(isabs.get()) : -1;
  if (absolute < 0) return PyRef();
  if (absolute) return PyRef::Borrow(grammar_file);
  // A file given as "Grammar.txt" becomes "resources/pgen-grammars/Grammar.txt", which
  // GetVornFilename then resolves. The absolute test has to come before this, or the prefix would
  // be put in front of a full path.
  const PyRef prefix = PyRef::Steal(PyUnicode_FromString("resources/pgen-grammars/"));
  const PyRef relative = prefix ? PyRef::Steal(PyNumber_Add(prefix.get(), grammar_file)) : PyRef();
  PyObject* const config = relative ? ModuleAttr("config") : nullptr;
  if (!config) return PyRef();
  return PyRef::Steal(PyObject_CallMethod(config, "GetVornFilename", "O", relative.get()));
}

// Every integer kTokenId_ constant of _quickpath, by number.
PyRef TokenNumberToName() {
  PyObject* const quickpath = ModuleAttr("_quickpath");
  const PyRef names = quickpath ? PyRef::Steal(PyObject_GetAttrString(quickpath, "__dict__")) : PyRef();
  PyRef table = names ? PyRef::Steal(PyDict_New()) : PyRef();
  if (!table) return PyRef();
  constexpr char kPrefix[] = "kTokenId_";
  // The terminating zero is not part of the prefix, so the length is 9. A constant kTokenId_NAME
  // with value 1 therefore enters the table as 1 to "NAME".
  constexpr Py_ssize_t kPrefixLen = sizeof(kPrefix) - 1;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next gives borrowed references and needs the dictionary it walks to stay unchanged; the
  // loop writes into a separate table. If two constants share a number, the one met later gives
  // the name.
  while (PyDict_Next(names.get(), &pos, &key, &value)) {
    if (!PyUnicode_Check(key) || !PyLong_Check(value)) continue;
    const char* const text = PyUnicode_AsUTF8(key);
    if (!text) return PyRef();
    if (std::strncmp(text, kPrefix, kPrefixLen) != 0) continue;
    const PyRef name = PyRef::Steal(PyUnicode_FromString(text + kPrefixLen));
    if (!name || PyDict_SetItem(table.get(), value, name.get()) < 0) return PyRef();
  }
  return table;
}

// The standard operator table with our numbers for "...", "->" and
// ":=", then renumbered from our own token numbering: the standard table
// numbers "@=" as our "->", and the two must stay apart.
PyRef OperatorTable(PyObject* tok_number2name) {
  PyObject* const pgen = ModuleAttr("pgen");
  const PyRef grammar = pgen ? PyRef::Steal(PyObject_GetAttrString(pgen, "grammar")) : PyRef();
  const PyRef opmap = grammar ? PyRef::Steal(PyObject_GetAttrString(grammar.get(), "opmap")) : PyRef();
  const PyRef table = opmap ? PyRef::Steal(PyDict_New()) : PyRef();
  // The merge goes into a new dictionary, so the numbers set below do not leak into the shared
  // opmap of the pgen module.
  if (!table || PyDict_Merge(table.get(), opmap.get(), 1) < 0) return PyRef();
  static const std::pair<const char*, long> kOurs[] = {{"...", 52}, {"->", 51}, {":=", 53}};
  for (const auto& [text, number] : kOurs) {
    const PyRef value = PyRef::Steal(PyLong_FromLong(number));
    if (!value || PyDict_SetItemString(table.get(), text, value.get()) < 0) return PyRef();
  }
  const PyRef sproutgen = vorn::Import("zorezive._sproutgen");
  if (!sproutgen) return PyRef();
  // The merged table is just an input here; the dictionary that OperatorNumbers returns is the one
  // handed to the grammar, the cache and the node factory.
  return PyRef::Steal(PyObject_CallMethod(sproutgen.get(), "OperatorNumbers", "OO", tok_number2name, table.get()));
}

// Makes a generator for the file with our token and operator numbers and asks it for the tables.
// Nothing is kept here, so each call does the whole work again; GrammarFor decides when that is
// needed.
PyRef MakeGrammar(PyObject* path, PyObject* tok_number2name, PyObject* op_text2number) {
  PyObject* const sprout = ModuleAttr("sprout");
  const PyRef generator_class = sprout ? PyRef::Steal(PyObject_GetAttrString(sprout, "ParserGenerator")) : PyRef();
  const PyRef args = generator_class ? PyRef::Steal(PyTuple_Pack(1, path)) : PyRef();
  const PyRef kwargs = args ? PyRef::Steal(Py_BuildValue("{s:O,s:O}", "tok_number2name", tok_number2name,
                                                           "op_text2number", op_text2number))
                            : PyRef();
  const PyRef generator = kwargs ? PyRef::Steal(PyObject_Call(generator_class.get(), args.get(), kwargs.get()))
                                 : PyRef();
  if (!generator) return PyRef();
  return PyRef::Steal(PyObject_CallMethod(generator.get(), "make_grammar", nullptr));
}

// A grammar file's identity on disk: (modification time in ns, size), or
// None when the file cannot be looked at (building then reports why).
PyRef FileIdentity(PyObject* path) {
  PyObject* const os = ModuleAttr("os");
  const PyRef stat = os ? PyRef::Steal(PyObject_CallMethod(os, "stat", "O", path)) : PyRef();
  if (!stat) {
    // Just OSError is turned into None. Any other exception, such as TypeError for a path of the
    // wrong type, stays set and comes back as null, so callers must tell null from None.
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return PyRef();
    PyErr_Clear();
    return PyRef::Borrow(Py_None);
  }
  const PyRef mtime = PyRef::Steal(PyObject_GetAttrString(stat.get(), "st_mtime_ns"));
  const PyRef size = mtime ? PyRef::Steal(PyObject_GetAttrString(stat.get(), "st_size")) : PyRef();
  return size ? PyRef::Steal(PyTuple_Pack(2, mtime.get(), size.get())) : PyRef();
}

// Whether a cached entry (identity, token names, operators, grammar) was
// built from this file as it is now, with these numberings. 1, 0, or -1.
int CachedEntryHolds(PyObject* entry, PyObject* identity, PyObject* tok_number2name, PyObject* op_text2number) {
  // The order matches the tuple that GrammarFor packs; slot 3, the grammar itself, takes no part.
  // The test is by equality rather than identity because each __init__ builds new numbering
  // dictionaries, which would otherwise never match.
  PyObject* const wanted[] = {identity, tok_number2name, op_text2number};
  for (Py_ssize_t i = 0; i < 3; ++i) {
    const int same = PyObject_RichCompareBool(PyTuple_GET_ITEM(entry, i), wanted[i], Py_EQ);
    // Both 0 and -1 stop the loop and are returned as they are, so a comparison that raises is not
    // mistaken for a mere difference.
    if (same <= 0) return same;
  }
  return 1;
}

// The grammar of a file, for one parser. Building the tables takes a while
// and every analyzer makes parsers of the same file, so each file's tables
// are built once (again once the file changes) and every parser gets a copy
// of its own: a parser's keyword sequence may take words out of its copy's
// keyword table.
PyRef GrammarFor(PyObject* path, PyObject* tok_number2name, PyObject* op_text2number) {
  // The identity is read before the file is. If the file changes while the tables are being built,
  // the entry carries the older identity, and the next call sees a difference and builds again.
  const PyRef identity = FileIdentity(path);
  if (!identity) return PyRef();
  // Without an identity there is nothing to check an entry against, so the cache is bypassed. The
  // result was made for this caller alone and needs no copy.
  if (identity.get() == Py_None) return MakeGrammar(path, tok_number2name, op_text2number);
  if (!gState->grammars && !(gState->grammars = PyRef::Steal(PyDict_New()))) return PyRef();
  PyObject* const entry = PyDict_GetItemWithError(gState->grammars.get(), path);  // borrowed
  if (!entry && PyErr_Occurred()) return PyRef();
  const int holds = entry ? CachedEntryHolds(entry, identity.get(), tok_number2name, op_text2number) : 0;
  if (holds < 0) return PyRef();
  // From here on grammar is either the cached object or empty, and empty covers both a path not
  // seen before and an entry that no longer holds.
  PyRef grammar = holds ? PyRef::Borrow(PyTuple_GET_ITEM(entry, 3)) : PyRef();
  if (!grammar) {
    grammar = MakeGrammar(path, tok_number2name, op_text2number);
    const PyRef made = grammar ? PyRef::Steal(PyTuple_Pack(4, identity.get(), tok_number2name, op_text2number,
                                                           grammar.get()))
                               : PyRef();
    // The path is the sole key, so a rebuilt grammar replaces the old entry. Asking for the same
    // file with other numberings displaces it too, and going back to the first numberings builds
    // once more.
    if (!made || PyDict_SetItem(gState->grammars.get(), path, made.get()) < 0) return PyRef();
  }
  // The copy keeps the cached tables whole. If the cached object were returned, a word deleted by
  // KeepGivenKeywords for one parser would be missing for later parsers of that file.
  return PyRef::Steal(PyObject_CallMethod(grammar.get(), "copy", nullptr));
}

// Turns a sequence of words into a dictionary used as a set: the values are None, and a repeated
// word collapses into one key. Without a sequence the words are those of the standard keyword
// module. Each item passes through AsStr, so the keys can be compared with the grammar's words.
PyRef Keywords(PyObject* keyword_seq) {
  PyRef seq = PyRef::Borrow(keyword_seq);
  if (keyword_seq == Py_None) {
    PyObject* const keyword = ModuleAttr("keyword");
    seq = keyword ? PyRef::Steal(PyObject_GetAttrString(keyword, "kwlist")) : PyRef();
  }
  const PyRef iter = seq ? PyRef::Steal(PyObject_GetIter(seq.get())) : PyRef();
  PyRef keywords = iter ? PyRef::Steal(PyDict_New()) : PyRef();
  if (!keywords) return PyRef();
  while (PyObject* const item = PyIter_Next(iter.get())) {
    const PyRef owned = PyRef::Steal(item);
    const PyRef text = PyRef::Steal(textkit_api::AsStr(item, 0, textkit_api::kToEnd));
    if (!text || PyDict_SetItem(keywords.get(), text.get(), Py_None) < 0) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  return keywords;
}

// A keyword of the grammar that a given keyword sequence leaves out is read
// as a name: the grammar parser looks keywords up in the grammar's own table,
// so the word leaves that table before the parser copies it (a Python 2 file
// that imports print_function reads "print" as a name). Without a sequence
// the grammar's table stays whole.
bool KeepGivenKeywords(PyObject* grammar, PyObject* keywords) {
  const PyRef table = PyRef::Steal(PyObject_GetAttrString(grammar, "keywords"));
  // The words are copied to a list first because the loop deletes from the table, and a dictionary
  // must not change size while it is iterated.
  const PyRef words = table ? PyRef::Steal(PySequence_List(table.get())) : PyRef();
  if (!words) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(words.get()); ++i) {
    PyObject* const word = PyList_GET_ITEM(words.get(), i);
    // PyDict_Contains has three results, so failure is tested before absence. With grammar
    // keywords "if" and "print" and a given set of just "if", "print" is deleted and "if" stays. A
    // given word that the grammar lacks has no effect.
    const int given = PyDict_Contains(keywords, word);
    if (given < 0 || (!given && PyObject_DelItem(table.get(), word) < 0)) return false;
  }
  return true;
}

// Creates the grammar parser with this object as its converter, which is how Convert comes to be
// called for the nodes it reports. The caller stores the result in the same object, so the two may
// refer to each other, one reason for the type to be garbage collected.
PyRef CreateGrammarParser(PyObject* grammar, PyObject* self) {
  PyObject* const sprout = ModuleAttr("sprout");
  const PyRef create = sprout ? PyRef::Steal(PyObject_GetAttrString(sprout, "CreateParser")) : PyRef();
  const PyRef args = create ? PyRef::Steal(PyTuple_Pack(2, grammar, self)) : PyRef();
  const PyRef kwargs = args ? PyRef::Steal(Py_BuildValue("{s:O}", "promotesinglechild", Py_True)) : PyRef();
  PyRef parser = kwargs ? PyRef::Steal(PyObject_Call(create.get(), args.get(), kwargs.get())) : PyRef();
  // A foreign type is refused here, before it can be stored in a field that is used as a sprout
  // parser. None passes this test, but CheckInitialised later treats it as unset.
  if (parser && parser.get() != Py_None && !PyObject_TypeCheck(parser.get(), sp::ParserType)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(parser.get())->tp_name,
                 sp::ParserType->tp_name);
    return PyRef();
  }
  return parser;
}

// Finds the number of the grammar's file_input rule. A failed step leaves value at -1 with its
// exception set, so one test covers a missing rule, a failed attribute read and a failed
// conversion.
bool FileInputNumber(PyObject* grammar, int& out) {
  const PyRef symbols = PyRef::Steal(PyObject_GetAttrString(grammar, "symbol2number"));
  const PyRef number = symbols ? PyRef::Steal(PyObject_GetItem(symbols.get(), gState->file_input.get())) : PyRef();
  const long value = number ? PyLong_AsLong(number.get()) : -1;
  if (value == -1 && PyErr_Occurred()) return false;
  out = static_cast<int>(value);
  return true;
}

// One parameter is required. The defaults written here are text for the signature; ParserInit
// supplies the actual values when a slot comes back null.
constexpr vorn::Params kParserParams{
    "__init__", {"version_triple", "grammar_file=kPy3DefaultGrammar", "keyword_seq", "py3_grammar=True"}, 1};

// Builds the parser's parts in order of need: file path and numberings, grammar, keywords, grammar
// parser, class list, node factory, match/case parser. Fields are stored as they become ready, so
// a failure leaves the earlier ones in place and CheckInitialised guards later use.
int ParserInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[4];
  if (!kParserParams.Unpack(args, kwargs, arg)) return -1;
  CPGenParserImpl* const self = AsParser(obj);
  PyObject* const version = arg[0];
  if (version != Py_None && !PyTuple_Check(version)) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 "version_triple", "tuple", Py_TYPE(version)->tp_name);
    return -1;
  }
  PyObject* const grammar_file = arg[1] ? arg[1] : gState->default_grammar.get();
  int py3;
  // The last argument is the value used when py3_grammar is left out.
  if (!TruthArg(arg[3], py3, 1)) return -1;

  const PyRef path = GrammarPath(grammar_file);
  const PyRef tok_names = path ? TokenNumberToName() : PyRef();
  const PyRef operators = tok_names ? OperatorTable(tok_names.get()) : PyRef();
  const PyRef grammar = operators ? GrammarFor(path.get(), tok_names.get(), operators.get()) : PyRef();
  if (!grammar) return -1;
  // The field gets a reference of its own and the local keeps another, so grammar stays valid
  // through the script calls below even if the field is replaced meanwhile.
  vorn::SetRef(self->_fGrammar, grammar.NewRef());
  self->_fPy3Grammar = py3;
  vorn::SetRef(self->_fVersionTriple, NewRef(version));
  const PyRef since = PyRef::Steal(Py_BuildValue("(ii)", 3, 7));
  // Tuples compare item by item as numbers: (3, 6) is below (3, 7), while (3, 7), (3, 7, 2) and
  // (3, 10) are not. From Python 3.7 on, async and await are reserved words. None passes the type
  // test above but cannot be ordered against a tuple, so it ends here with TypeError.
  const int async_always = since ? PyObject_RichCompareBool(version, since.get(), Py_GE) : -1;
  if (async_always < 0) return -1;
  self->_fAsyncAlwaysKeyword = async_always;
  const PyRef keywords = Keywords(arg[2] ? arg[2] : Py_None);
  if (!keywords) return -1;
  vorn::SetRef(self->_fKeywords, keywords.NewRef());
  // This must happen before CreateGrammarParser, which works from the keyword table as it stands.
  // With no sequence, or None, the step is skipped even though keywords then holds the standard
  // list, which may lack words the grammar has.
  if (arg[2] && arg[2] != Py_None && !KeepGivenKeywords(grammar.get(), keywords.get())) return -1;
  const PyRef parser = CreateGrammarParser(grammar.get(), obj);
  if (!parser) return -1;
  vorn::SetRef(self->_fParser, parser.NewRef());
  if (!FileInputNumber(grammar.get(), self->_fFileInputNumber)) return -1;
  // The call reads _fGrammar from the object, so that field has to be set by now. The resulting
  // list also goes to the factory just below.
  const PyRef classes = PyRef::Steal(self->ops->_BuildClsForStateList(self));
  if (!classes) return -1;
  vorn::SetRef(self->_fClsForStateList, classes.NewRef());
  // The factory shares the very objects made above, so its numbers, names and classes agree with
  // those of the grammar parser whose nodes it converts.
  const PyRef factory = PyRef::Steal(PyObject_CallFunctionObjArgs(
      gState->factory_class.get(), grammar.get(), classes.get(), keywords.get(), tok_names.get(), operators.get(),
      nullptr));
  if (!factory) return -1;
  vorn::SetRef(self->_fNodeFactory, factory.NewRef());
  // After the factory, which the match/case parser reads once.
  PyObject* const match_case = PyObject_CallOneArg(gState->match_case_class.get(), obj);
  if (!match_case) return -1;
  // The call's new reference moves into the field, so no extra one is taken; the same holds for
  // the clock below.
  vorn::SetRef(self->_fMatchCaseStatementParser, match_case);
  PyObject* const time = ModuleAttr("time");
  // The function time.time itself is stored, not a reading of it, so the module lookup is done
  // once for each parser.
  PyObject* const clock = time ? PyObject_GetAttrString(time, "time") : nullptr;
  if (!clock) return -1;
  vorn::SetRef(self->__GetTime, clock);
  return 0;
}

// ---- CPGenParserImpl: lifetime and script face ----

using ParserRefs = vorn::RefFields<CPGenParserImpl, &CPGenParserImpl::_fGrammar, &CPGenParserImpl::_fKeywords,
                                   &CPGenParserImpl::_fParser, &CPGenParserImpl::_fNodeFactory,
                                   &CPGenParserImpl::_fClsForStateList, &CPGenParserImpl::__GetTime,
                                   &CPGenParserImpl::_fVersionTriple, &CPGenParserImpl::_fMatchCaseStatementParser>;

// The entries are matched by position, so their order has to follow the declaration of ParserOps.
// The inner braces fill the analyzer's part, which lets code that knows just the analyzer
// interface use this table. AnalyzeSingleLogical is the same function as there, so a script
// subclass of the parser can still supply it.
const ParserOps kParserOps{
    {vorn::Guard<&Convert>, vorn::Guard<&AnalyzeSingleLogical>},
    vorn::Guard<&BuildClsForStateList>,
    vorn::Guard<&DiscardNode>,
    vorn::Guard<&ParseToNode>,
    vorn::Guard<&ParseToksToNode>,
    vorn::Guard<&ParseToksToNodeImpl>,
    vorn::Guard<&FindNextNonSkipIndex>,
    vorn::Guard<&NonNestedFindTokenIndex>,
    vorn::Guard<&ParseSpecialCases>,
    vorn::Guard<&ParseSpecialCaseParenthesizedWith>,
    vorn::Guard<&ParseTokenListToNode>,
    vorn::Guard<&AddTokenList>,
    vorn::Guard<&ShouldSkipSlashOp>,
};

// Runs before __init__ and gives each object field its own reference to None, so members can be
// read and CheckInitialised can answer even if a subclass never calls __init__. A new object field
// belongs both in this list and in ParserRefs, or it would start without a value or escape the
// garbage collector.
PyObject* ParserNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = sp::NodeConverterType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  CPGenParserImpl* const self = AsParser(obj);
  self->ops = &kParserOps;
  for (PyObject** field :
       {&self->_fGrammar, &self->_fKeywords, &self->_fParser, &self->_fNodeFactory, &self->_fClsForStateList,
        &self->__GetTime, &self->_fVersionTriple, &self->_fMatchCaseStatementParser}) {
    *field = NewNone();
  }
  return obj;
}

// There is no CheckInitialised here: before __init__ the grammar is None, and reading
// number2symbol from it raises AttributeError.
PyObject* PyBuildClsForStateList(PyObject* self, PyObject*) { return BuildClsForStateList(AsParser(self)); }

constexpr vorn::Params kDiscardParams{"DiscardNode", {"node"}};
PyObject* PyDiscardNode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kDiscardParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // The type is checked at this boundary because DiscardNode passes the object on as a node
  // without looking at it.
  if (!CheckInstanceArg(arg[0], vorn::AsType(gState->node_class), "node")) return nullptr;
  return DiscardNode(AsParser(self), arg[0]);
}

constexpr vorn::Params kSkipSlashParams{"_ShouldSkipSlash", {"tok_i", "positions"}};
PyObject* PyShouldSkipSlash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSkipSlashParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  const Py_ssize_t tok_i = vorn::AsSsize(arg[0]);
  // -1 is a possible index as well as the error value, so the pending exception decides.
  if (tok_i == -1 && PyErr_Occurred()) return nullptr;
  const int skip = ShouldSkipSlash(AsParser(self), tok_i, arg[1]);
  // The failure value has to be caught before the conversion, since PyBool_FromLong would turn it
  // into an ordinary truth value and leave the exception pending.
  if (skip == kTruthFailed) return nullptr;
  return PyBool_FromLong(skip);
}

constexpr vorn::Params kParseToNodeParams{"ParseToNode", {"logical", "in_async_def"}};
PyObject* PyParseToNode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  int in_async_def;
  if (!kParseToNodeParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalArg(arg[0]) ||
      !TruthArg(arg[1], in_async_def)) {
    return nullptr;
  }
  // CheckLogicalArg lets None through, so it is refused here with the same error that reading
  // fToks from None would give. This and the initialisation check belong to the script entry; a
  // caller that goes through the op table does not pass them.
  if (arg[0] == Py_None) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", "fToks");
    return nullptr;
  }
  if (!CheckInitialised(AsParser(self))) return nullptr;
  return ParseToNode(AsParser(self), arg[0], in_async_def);
}

constexpr vorn::Params kParseListParams{"ParseTokenListToNode", {"toks", "in_async_def"}};
PyObject* PyParseTokenListToNode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  int in_async_def;
  if (!kParseListParams.Unpack(args, nargs, kwnames, arg) || !TruthArg(arg[1], in_async_def)) return nullptr;
  // Arguments are judged before the state of the object, so a wrong call on an uninitialised
  // parser reports the argument. The token list itself is passed on unchecked.
  if (!CheckInitialised(AsParser(self))) return nullptr;
  return ParseTokenListToNode(AsParser(self), arg[0], in_async_def);
}

PyObject* GetAsyncAlwaysKeyword(PyObject* self, void*) { return PyBool_FromLong(AsParser(self)->_fAsyncAlwaysKeyword); }

PyMethodDef kParserMethods[] = {
    vorn::MethodNoArgs<&PyBuildClsForStateList>("_BuildClsForStateList",
                                                "The node class of every token and rule number of the grammar."),
    vorn::Method<&PyDiscardNode>(kDiscardParams, "Returns a tree to the free lists of its node kinds."),
    vorn::Method<&PyShouldSkipSlash>(
        kSkipSlashParams,
        "Whether the backslash token at tok_i continues the line (the "
        "next token starts on a later row). Backslashes are rare, so this need not be fast."),
    vorn::Method<&PyParseToNode>(kParseToNodeParams,
                                 "The parse tree of a logical line (a CStanza), or None; "
                                 "return it with DiscardNode or FinishedWithNode."),
    vorn::Method<&PyParseTokenListToNode>(kParseListParams, "The parse tree of a list of token texts, or None."),
    vorn::kMethodsEnd};

PyMemberDef kParserMembers[] = {
    vorn::Member<&CPGenParserImpl::_fVersionTriple>("_fVersionTriple", "The version analysed."),
    vorn::Member<&CPGenParserImpl::_fMatchCaseStatementParser>("_fMatchCaseStatementParser",
                                                               "The parser of match and case lines."),
    vorn::kMembersEnd};

PyGetSetDef kParserGetSets[] = {
    vorn::GetSet<&GetAsyncAlwaysKeyword>("_fAsyncAlwaysKeyword", "Whether async and await are always keywords."),
    vorn::kGetSetEnd};

// The dealloc, traverse, clear and free slots go with the garbage-collected flag of kParserSpec:
// such objects are allocated with a collector header, so they must be freed with PyObject_GC_Del.
// They are given here because the analyzer base is declared without them.
PyType_Slot kParserSlots[] = {
    {Py_tp_new, vorn::SlotFn<&ParserNew>},
    {Py_tp_init, vorn::SlotFn<&ParserInit>},
    {Py_tp_dealloc, vorn::SlotFn<&ParserRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&ParserRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&ParserRefs::Clear>},
    {Py_tp_free, reinterpret_cast<void*>(PyObject_GC_Del)},
    {Py_tp_methods, kParserMethods},
    {Py_tp_members, kParserMembers},
    {Py_tp_getset, kParserGetSets},
    vorn::DocSlot("CPGenParserImpl", kParserParams,
                  "Parses the tokens of one logical line with a grammar into a tree of nodes."),
    {0, nullptr}};

PyType_Spec kParserSpec{.name = "zorezive.treeprobe.CPGenParserImpl",
                        .basicsize = sizeof(CPGenParserImpl),
                        .flags = vorn::kGcTypeFlags,
                        .slots = kParserSlots};

}  // namespace

// Has to run before AddParserClass, which takes analyzer_class as its base. The convert entry is
// filled in before the table is published, so that a reader of the published table does not find
// it null.
int AddAnalyzerClass(PyObject* module) {
  gAnalyzerOps.convert = reinterpret_cast<decltype(gAnalyzerOps.convert)>(sp::NodeConverterTable->convert);
  PyTypeObject* const type = vorn::AddHeapType(module, &kAnalyzerSpec, AsObject(sp::NodeConverterType));
  // The reference is handed to the module state before the null test; a null type just leaves the
  // state empty, and the function then returns -1.
  gState->analyzer_class = PyRef::Steal(AsObject(type));
  if (!type) return -1;
  return vorn::binding::PublishOpTable(type, &gAnalyzerOps);
}

int AddParserClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kParserSpec, gState->analyzer_class.get());
  gState->parser_class = PyRef::Steal(AsObject(type));
  if (!type) return -1;
  // The state and the class attribute kClsForState share one dictionary, so rules merged later by
  // MergeSupportedRules show up in both, and entries a script changes there affect the class lists
  // built afterwards.
  gState->cls_for_state = PyRef::Steal(InitialClsForState());
  if (!gState->cls_for_state || PyDict_SetItemString(type->tp_dict, "kClsForState", gState->cls_for_state.get()) < 0) {
    return -1;
  }
  // The attribute was written straight into tp_dict, past the normal setter, so the type's cached
  // lookups have to be invalidated by hand.
  PyType_Modified(type);
  return vorn::binding::PublishOpTable(type, &kParserOps);
}

}  // namespace zorezive::treeprobe
