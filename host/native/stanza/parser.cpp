// The logical-line parser: splits source text into logical lines (one
// statement line with its continuation lines) and makes one record per line
// through the create function registered with SetLogicalCreateFunction.
#include <string>
#include <string_view>
#include <vector>

#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "common/pyref.h"
#include "parsetools/bytetok.h"
#include "stanza.h"

namespace parsetools::stanza {
namespace {

using vorn::PyRef;

struct ParserObject {
  PyObject_HEAD
};

// Characters (not bytes) in the UTF-8 text.
Py_ssize_t CharCount(std::string_view text) {
  Py_ssize_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Character columns of byte offsets in one physical line. The tokens of a
// line come in order, so each column is counted on from the one before:
// counting from the line start for every token would be quadratic in the
// line's length.
class ColumnCounter {
 public:
  void StartLine(size_t start) {
    offset_ = start;
    column_ = 0;
  }

  Py_ssize_t ColumnAt(std::string_view text, size_t offset) {
    column_ += CharCount(text.substr(offset_, offset - offset_));
    offset_ = offset;
    return column_;
  }

 private:
  size_t offset_ = 0;
  Py_ssize_t column_ = 0;
};

struct PhysicalLine {
  size_t start;  // byte offset in the text
  size_t end;    // past the line break
};

std::vector<PhysicalLine> SplitLines(std::string_view text) {
  std::vector<PhysicalLine> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back({start, i + 1});
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back({start, text.size()});
  return lines;
}

// One logical line being gathered.
class LogicalLine {
 public:
  void Begin(std::string_view text, const PhysicalLine& line, Py_ssize_t lineno) {
    first_line_ = lineno;
    first_ = line;
    line_count_ = 0;
    indent_ = 0;
    spaces_ = tabs_ = false;
    for (size_t i = line.start; i < line.end && (text[i] == ' ' || text[i] == '\t'); ++i) {
      if (text[i] == ' ') {
        spaces_ = true;
        ++indent_;
      } else {
        tabs_ = true;
        indent_ = (indent_ / 8 + 1) * 8;
      }
    }
    toks_ = PyRef::Steal(PyList_New(0));
    positions_ = PyRef::Steal(PyList_New(0));
  }

  bool Started() const { return static_cast<bool>(toks_); }
  void AddLine() { ++line_count_; }

  // Appends a token with its (line, column) position; 0 or -1.
  int AddToken(std::string_view token, bool is_error, Py_ssize_t lineno, Py_ssize_t col) {
    std::string text = is_error ? std::string(kErrorTokenPrefix) : std::string();
    text.append(token);
    const PyRef tok = PyRef::Steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    const PyRef pos = PyRef::Steal(Py_BuildValue("(nn)", lineno, col));
    if (!tok || !pos || !toks_) return -1;
    if (PyList_Append(toks_.get(), tok.get()) < 0) return -1;
    return PyList_Append(positions_.get(), pos.get());
  }

  // Makes the record through the create function and appends it to out.
  int Finish(PyObject* create, std::string_view text, size_t end, bool incomplete, PyObject* out) {
    const PyRef line_text = PyRef::Steal(
        PyUnicode_DecodeUTF8(text.data() + first_.start, static_cast<Py_ssize_t>(end - first_.start), "replace"));
    if (!line_text) return -1;
    const PyRef record = PyRef::Steal(PyObject_CallFunction(
        create, "nnnOOiiiO", indent_, first_line_, line_count_, toks_.get(), positions_.get(), spaces_ ? 1 : 0,
        tabs_ ? 1 : 0, incomplete ? 1 : 0, line_text.get()));
    toks_.reset();
    positions_.reset();
    if (!record) return -1;
    return PyList_Append(out, record.get());
  }

 private:
  Py_ssize_t first_line_ = 0;
  PhysicalLine first_{};
  Py_ssize_t line_count_ = 0;
  Py_ssize_t indent_ = 0;
  bool spaces_ = false;
  bool tabs_ = false;
  PyRef toks_;
  PyRef positions_;
};

bool IsOpener(int32_t id) { return id == kLPAR || id == kLSQB || id == kLBRACE; }
bool IsCloser(int32_t id) { return id == kRPAR || id == kRSQB || id == kRBRACE; }

// The token text without the line break a comment runs over.
std::string_view TrimLineBreak(std::string_view token) {
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.remove_suffix(1);
  return token;
}

PyObject* ParseText(std::string_view text, Py_ssize_t first_lineno) {
  // Held for the whole parse: a create function may register another one.
  const PyRef create_ref = PyRef::Borrow(LogicalCreateFunction());
  PyObject* const create = create_ref.get();
  if (!create) {
    PyErr_SetString(PyExc_RuntimeError, "no logical-line create function has been set");
    return nullptr;
  }
  if (text.size() > static_cast<size_t>(kMaxWindowSize)) {
    PyErr_SetString(PyExc_OverflowError, "text too long for the byte tokenizer");
    return nullptr;
  }
  PyRef out = PyRef::Steal(PyList_New(0));
  if (!out) return nullptr;
  const std::vector<PhysicalLine> lines = SplitLines(text);
  TokState state;
  InitTokState(&state);
  LogicalLine logical;
  ColumnCounter columns;
  int depth = 0;
  bool continued = false;  // the last token was a backslash
  Py_ssize_t pending_line = 0, pending_col = 0;  // where an open string began
  for (size_t n = 0; n < lines.size(); ++n) {
    const PhysicalLine& line = lines[n];
    const Py_ssize_t lineno = first_lineno + static_cast<Py_ssize_t>(n);
    if (!logical.Started()) logical.Begin(text, line, lineno);
    logical.AddLine();
    columns.StartLine(line.start);
    SrcBuffer buf;
    InitSrcBuffer(&buf, static_cast<int32_t>(line.start), text.data() + line.start, text.data() + line.end);
    for (;;) {
      const bool carried = state.id == kSTRING && !state.complete;
      NextToken(kPython3_0_0_Ops, &state, &buf);
      if (buf.done) break;
      if (!carried) {
        pending_line = lineno;
        pending_col = columns.ColumnAt(text, static_cast<size_t>(state.start_pos));
      }
      if (!state.complete) continue;  // a string going on in the next line
      if (state.id == kNEWLINE) continue;
      std::string_view token = text.substr(static_cast<size_t>(state.start_pos),
                                           static_cast<size_t>(state.end_pos - state.start_pos));
      if (state.id == kCOMMENT) token = TrimLineBreak(token);
      if (IsOpener(state.id)) ++depth;
      if (IsCloser(state.id) && depth > 0) --depth;
      continued = state.id == kBACKSLASH;
      if (logical.AddToken(token, state.id == kERRORTOKEN, pending_line, pending_col) < 0) return nullptr;
    }
    const bool open_string = state.id == kSTRING && !state.complete;
    if (open_string || depth > 0 || continued) continue;
    if (logical.Finish(create, text, line.end, false, out.get()) < 0) return nullptr;
  }
  if (logical.Started() && state.id == kSTRING && !state.complete) {
    // A string still open at the end of the text is the line's last token.
    const std::string_view open = text.substr(static_cast<size_t>(state.start_pos));
    if (logical.AddToken(open, false, pending_line, pending_col) < 0) return nullptr;
  }
  if (logical.Started() && logical.Finish(create, text, text.size(), true, out.get()) < 0) return nullptr;
  return out.release();
}

constexpr vorn::Params kParseParams{"Parse", {"text", "first_lineno=1"}, 1};

PyObject* Parse(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kParseParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  PyObject* const text = arg[0];
  const Py_ssize_t first_lineno = arg[1] ? vorn::AsSsize(arg[1]) : 1;
  if (first_lineno == -1 && PyErr_Occurred()) return nullptr;
  if (PyBytes_Check(text)) {
    return ParseText({PyBytes_AS_STRING(text), static_cast<size_t>(PyBytes_GET_SIZE(text))}, first_lineno);
  }
  if (!PyUnicode_Check(text)) {
    vorn::RaiseExpected("unicode", text);
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* const utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (!utf8) return nullptr;
  return ParseText({utf8, static_cast<size_t>(size)}, first_lineno);
}

PyMethodDef kParserMethods[] = {
    vorn::Method<&Parse>(kParseParams, "The list of logical lines, made by the registered create function."),
    vorn::kMethodsEnd};

PyType_Slot kParserSlots[] = {{Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
                              {Py_tp_dealloc, reinterpret_cast<void*>(vorn::DeallocPlainHeapObject)},
                              {Py_tp_methods, kParserMethods},
                              {Py_tp_doc, const_cast<char*>("Splits source text into logical lines.")},
                              {0, nullptr}};
PyType_Spec kParserSpec{.name = "parsetools.stanza.CStanzaParser",
                        .basicsize = sizeof(ParserObject),
                        .flags = vorn::kFinalTypeFlags,
                        .slots = kParserSlots};

}  // namespace

int AddParserType(PyObject* module) {
  gState->parser_class = PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kParserSpec)));
  return gState->parser_class ? 0 : -1;
}

PyObject* CreateStanzaParser(PyObject* /*module*/, PyObject* /*unused*/) {
  return PyObject_CallNoArgs(gState->parser_class.get());
}

}  // namespace parsetools::stanza
