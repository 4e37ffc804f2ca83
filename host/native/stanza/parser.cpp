// The logical-line parser: splits source text into logical lines (one
// statement line with its continuation lines) and makes one record per line
// through the create function registered with SetLogicalCreateFunction.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "common/module.h"
#include "common/pyref.h"
#include "parsetools/bytetok.h"
#include "parsetools/stanza_table.h"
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

// Whether the bytes are UTF-8 as Python's strict decoder takes it (no
// overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int more;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (*p >= 0xC2 && *p <= 0xDF) {
      more = 1;
    } else if (*p >= 0xE0 && *p <= 0xEF) {
      more = 2;
      if (*p == 0xE0) low = 0xA0;
      if (*p == 0xED) high = 0x9F;
    } else if (*p >= 0xF0 && *p <= 0xF4) {
      more = 3;
      if (*p == 0xF0) low = 0x90;
      if (*p == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p <= more || p[1] < low || p[1] > high) return false;
    for (int i = 2; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += more + 1;
  }
  return true;
}

// UTF-8 length of one code point, surrogates included.
Py_ssize_t Utf8Length(Py_UCS4 c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

struct PhysicalLine {
  size_t start;  // byte offset in the text
  size_t end;    // past the line break
};

// Columns of token starts as the analysis reads them: UTF-8 bytes from the
// start of the physical row. For valid UTF-8 that is the byte offset in the
// row. A bytes text with invalid UTF-8 gets the columns its line text (the
// bytes decoded with "replace") gives: the character column counted in the
// raw bytes, measured in that decoded row. A row that starts at column
// `first` of its source (code cut out of a longer row) has its columns
// counted on from there.
class Utf8Columns {
 public:
  explicit Utf8Columns(bool valid) : valid_(valid) {}

  void StartLine(const PhysicalLine& line, Py_ssize_t first) {
    start_ = line;
    first_ = first;
    chars_.StartLine(line.start);
    decoded_.reset();
    index_ = 0;
    utf8_ = first;
  }

  // The column of the byte offset; -1 with an exception set.
  Py_ssize_t ColumnAt(std::string_view text, size_t offset) {
    if (valid_) return first_ + static_cast<Py_ssize_t>(offset - start_.start);
    const Py_ssize_t char_col = chars_.ColumnAt(text, offset);
    if (!decoded_) {
      decoded_ = PyRef::Steal(PyUnicode_DecodeUTF8(text.data() + start_.start,
                                                   static_cast<Py_ssize_t>(start_.end - start_.start), "replace"));
      if (!decoded_) return -1;
    }
    const Py_ssize_t stop = std::min(char_col, PyUnicode_GET_LENGTH(decoded_.get()));
    for (; index_ < stop; ++index_) utf8_ += Utf8Length(PyUnicode_READ_CHAR(decoded_.get(), index_));
    return utf8_;
  }

 private:
  const bool valid_;
  PhysicalLine start_{};
  Py_ssize_t first_ = 0;    // the column the row starts at
  ColumnCounter chars_;
  PyRef decoded_;           // the row decoded with "replace", made when first asked
  Py_ssize_t index_ = 0;    // characters of decoded_ measured so far
  Py_ssize_t utf8_ = 0;     // their UTF-8 length
};

// The rows of the text one at a time, each ending after its CR, LF or CR
// LF: found as the parse reaches them, so that a long text needs no table
// of its rows. Rows are found with memchr, which reads many bytes at a
// step: a row ends at its first LF unless a CR comes before it (CR is rare,
// so its search runs on only as far as the next LF).
class Rows {
 public:
  explicit Rows(std::string_view text) : data_(text.data()), size_(text.size()) {}

  // The next row into line; false after the last.
  bool Next(PhysicalLine* line) {
    if (start_ >= size_) return false;
    const void* const lf = std::memchr(data_ + start_, '\n', size_ - start_);
    const size_t lf_at = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data_) : size_;
    const void* const cr = std::memchr(data_ + start_, '\r', lf_at - start_);
    size_t end;
    if (cr) {
      const size_t cr_at = static_cast<size_t>(static_cast<const char*>(cr) - data_);
      end = cr_at + 1 < size_ && data_[cr_at + 1] == '\n' ? cr_at + 2 : cr_at + 1;
    } else if (lf) {
      end = lf_at + 1;
    } else {
      end = size_;
    }
    *line = {start_, end};
    start_ = end;
    return true;
  }

 private:
  const char* const data_;
  const size_t size_;
  size_t start_ = 0;  // where the next row begins
};

// The str of short ASCII token texts seen in one parse, so that a name or
// operator met again is the same object rather than a new decode: a direct
// mapped table, each slot keeping the last text that hashed to it.
class TokenTexts {
 public:
  TokenTexts() : slots_(kSlots) {}

  // A new reference to the str of the token; nullptr with an exception set.
  PyObject* Get(std::string_view token) {
    if (token.size() > kLongest) return Decode(token);
    // One pass gives the hash and tells whether every byte is ASCII.
    size_t h = token.size();
    unsigned char bits = 0;
    for (const char c : token) {
      const auto b = static_cast<unsigned char>(c);
      bits |= b;
      h = h * 31 + b;
    }
    if (bits >= 0x80) return Decode(token);
    PyRef& slot = slots_[(h ^ (h >> 10)) & (kSlots - 1)];
    if (slot && static_cast<size_t>(PyUnicode_GET_LENGTH(slot.get())) == token.size() &&
        std::memcmp(PyUnicode_1BYTE_DATA(slot.get()), token.data(), token.size()) == 0) {
      return slot.NewRef();
    }
    PyObject* const text = Decode(token);
    if (text) slot = PyRef::Borrow(text);
    return text;
  }

 private:
  static constexpr size_t kSlots = 1024;
  static constexpr size_t kLongest = 24;

  static PyObject* Decode(std::string_view token) {
    return PyUnicode_DecodeUTF8(token.data(), static_cast<Py_ssize_t>(token.size()), "replace");
  }

  std::vector<PyRef> slots_;
};

// A list or, for the final form, a tuple of the objects; nullptr with an
// exception set.
PyObject* Sequence(std::vector<PyRef>& items, bool as_tuple) {
  const auto n = static_cast<Py_ssize_t>(items.size());
  PyObject* const seq = as_tuple ? PyTuple_New(n) : PyList_New(n);
  if (!seq) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const item = items[static_cast<size_t>(i)].release();
    if (as_tuple) {
      PyTuple_SET_ITEM(seq, i, item);
    } else {
      PyList_SET_ITEM(seq, i, item);
    }
  }
  items.clear();
  // A tuple of token texts or of integer pairs can hold no cycle.
  if (as_tuple) PyObject_GC_UnTrack(seq);
  return seq;
}

// The position of a token. Rows within a logical line and columns are most
// often small, and a pair of integers never changes: one object for each
// small pair serves every line of every parse, which spares the lines a
// tuple per token. New reference, or nullptr with an exception set.
PyObject* Position(Py_ssize_t row, Py_ssize_t col) {
  return gState->positions.Get(row, col);
}

// How the records are made: by calling the registered create function, or,
// while that function is a class that publishes a native maker for itself,
// through the maker, which makes the same record from the fields as they are.
class LineCreator {
 public:
  explicit LineCreator(PyObject* create)
      : create_(create),
        make_(PyType_Check(create) ? reinterpret_cast<stanza_table::MakeLineFn>(vorn::binding::ClassEntry(
                                         reinterpret_cast<PyTypeObject*>(create), stanza_table::kLineMakerKey,
                                         stanza_table::kLineMakerCapsule))
                                   : nullptr) {}

  // Whether the record is made natively: positions may then be handed over
  // as numbers.
  bool Native() const { return make_ != nullptr; }

  // A new record, or nullptr with an exception set.
  PyObject* Make(const stanza_table::LineFields& fields) const {
    return make_ ? make_(&fields) : Call(fields);
  }

 private:
  PyObject* Call(const stanza_table::LineFields& fields) const {
    const PyRef numbers[] = {PyRef::Steal(PyLong_FromSsize_t(fields.indent)),
                             PyRef::Steal(PyLong_FromSsize_t(fields.start_line)),
                             PyRef::Steal(PyLong_FromSsize_t(fields.line_count)),
                             PyRef::Steal(PyLong_FromLong(fields.spaces_in_indent)),
                             PyRef::Steal(PyLong_FromLong(fields.tabs_in_indent)),
                             PyRef::Steal(PyLong_FromLong(fields.incomplete))};
    for (const PyRef& number : numbers) {
      if (!number) return nullptr;
    }
    PyObject* const args[] = {numbers[0].get(), numbers[1].get(), numbers[2].get(),
                              fields.toks,      fields.positions, numbers[3].get(),
                              numbers[4].get(), numbers[5].get(), fields.line_text};
    return PyObject_Vectorcall(create_, args, std::size(args), nullptr);
  }

  PyObject* const create_;
  const stanza_table::MakeLineFn make_;
};

// One logical line being gathered.
class LogicalLine {
 public:
  // first_col: the column the row starts at; the blanks before it count
  // as indentation, as they would in the whole source row.
  // packed: the positions are gathered as numbers (the final form, made
  // natively), not as a pair object per token.
  void Begin(std::string_view text, const PhysicalLine& line, Py_ssize_t lineno, Py_ssize_t first_col, bool packed) {
    first_line_ = lineno;
    first_ = line;
    line_count_ = 0;
    indent_ = first_col;
    spaces_ = first_col > 0;
    tabs_ = false;
    for (size_t i = line.start; i < line.end && (text[i] == ' ' || text[i] == '\t'); ++i) {
      if (text[i] == ' ') {
        spaces_ = true;
        ++indent_;
      } else {
        tabs_ = true;
        indent_ = (indent_ / 8 + 1) * 8;
      }
    }
    toks_.clear();
    positions_.clear();
    pairs_.clear();
    packed_ = packed;
    started_ = true;
  }

  bool Started() const { return started_; }
  bool HasTokens() const { return !toks_.empty(); }
  Py_ssize_t FirstLine() const { return first_line_; }
  void Drop() { started_ = false; }
  void AddLine() { ++line_count_; }

  // Appends a token with its position; 0 or -1.
  int AddToken(std::string_view token, bool is_error, Py_ssize_t row, Py_ssize_t col) {
    PyRef tok;
    if (is_error) {
      std::string text(kErrorTokenPrefix);
      text.append(token);
      tok = PyRef::Steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    } else {
      tok = PyRef::Steal(texts_.Get(token));
    }
    if (!tok) return -1;
    if (packed_ && !FitsPacked(row, col) && Unpack() < 0) return -1;
    if (packed_) {
      pairs_.push_back(static_cast<int32_t>(row));
      pairs_.push_back(static_cast<int32_t>(col));
    } else {
      PyRef pos = PyRef::Steal(Position(row, col));
      if (!pos) return -1;
      positions_.push_back(std::move(pos));
    }
    toks_.push_back(std::move(tok));
    return 0;
  }

  // Makes the record and appends it to out. The final form hands the
  // tokens and positions over as tuples.
  int Finish(const LineCreator& creator, std::string_view text, size_t end, bool incomplete, bool final_form,
             PyObject* out) {
    started_ = false;
    const PyRef toks = PyRef::Steal(Sequence(toks_, final_form));
    const PyRef positions = packed_ ? PyRef() : PyRef::Steal(Sequence(positions_, final_form));
    if (!toks || (!packed_ && !positions)) return -1;
    const PyRef line_text = PyRef::Steal(
        PyUnicode_DecodeUTF8(text.data() + first_.start, static_cast<Py_ssize_t>(end - first_.start), "replace"));
    if (!line_text) return -1;
    const stanza_table::LineFields fields{.indent = indent_,
                                          .start_line = first_line_,
                                          .line_count = line_count_,
                                          .toks = toks.get(),
                                          .positions = positions.get(),
                                          .position_pairs = pairs_.data(),
                                          .position_count = static_cast<Py_ssize_t>(pairs_.size() / 2),
                                          .spaces_in_indent = spaces_,
                                          .tabs_in_indent = tabs_,
                                          .incomplete = incomplete,
                                          .line_text = line_text.get()};
    const PyRef record = PyRef::Steal(creator.Make(fields));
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
  bool started_ = false;
  static bool FitsPacked(Py_ssize_t row, Py_ssize_t col) {
    constexpr Py_ssize_t kLow = std::numeric_limits<int32_t>::min(), kHigh = std::numeric_limits<int32_t>::max();
    return row >= kLow && row <= kHigh && col >= kLow && col <= kHigh;
  }

  // Goes on with a pair object per token (a position too large for the
  // numbers): the positions gathered so far become pairs. 0 or -1.
  int Unpack() {
    for (size_t i = 0; i < pairs_.size(); i += 2) {
      PyRef pos = PyRef::Steal(Position(pairs_[i], pairs_[i + 1]));
      if (!pos) return -1;
      positions_.push_back(std::move(pos));
    }
    pairs_.clear();
    packed_ = false;
    return 0;
  }

  TokenTexts texts_;
  std::vector<PyRef> toks_;
  std::vector<PyRef> positions_;
  std::vector<int32_t> pairs_;  // row, column, ...: the positions while packed_
  bool packed_ = false;
};

bool IsOpener(int32_t id) { return id == kLPAR || id == kLSQB || id == kLBRACE; }
bool IsCloser(int32_t id) { return id == kRPAR || id == kRSQB || id == kRBRACE; }

// The token text without the line break a comment runs over.
std::string_view TrimLineBreak(std::string_view token) {
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.remove_suffix(1);
  return token;
}

// Where tokens start: (line number, character column) as the parser gives
// them by default, or in the final form (row within the logical line, UTF-8
// column) as the analysis reads them.
class Positions {
 public:
  Positions(bool final_form, bool valid_utf8) : final_form_(final_form), utf8_(valid_utf8) {}

  void StartLine(const PhysicalLine& line, Py_ssize_t first_col) {
    if (final_form_) {
      utf8_.StartLine(line, first_col);
    } else {
      chars_.StartLine(line.start);
    }
  }

  // The column of a byte offset in the current physical line; -1 with an
  // exception set.
  Py_ssize_t ColumnAt(std::string_view text, size_t offset) {
    return final_form_ ? utf8_.ColumnAt(text, offset) : chars_.ColumnAt(text, offset);
  }

  // The row of a physical line numbered lineno in a logical line starting at first.
  Py_ssize_t Row(Py_ssize_t lineno, Py_ssize_t first) const { return final_form_ ? lineno - first : lineno; }

 private:
  const bool final_form_;
  ColumnCounter chars_;
  Utf8Columns utf8_;
};

struct ParseOptions {
  Py_ssize_t first_lineno = 1;
  Py_ssize_t start_col = 0;  // the UTF-8 column of the text's first character in its source row
  bool final_form = false;  // line positions, tuples
  bool valid_utf8 = true;   // the text's bytes decode strictly
  bool code_only = false;   // lines without tokens are left out
};

// Makes the logical line's record, unless it is left out.
int FinishLine(LogicalLine& logical, const LineCreator& creator, std::string_view text, size_t end, bool incomplete,
               const ParseOptions& options, PyObject* out) {
  if (options.code_only && !logical.HasTokens()) {
    logical.Drop();
    return 0;
  }
  return logical.Finish(creator, text, end, incomplete, options.final_form, out);
}

PyObject* ParseText(std::string_view text, const ParseOptions& options) {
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
  const LineCreator creator(create);
  PyRef out = PyRef::Steal(PyList_New(0));
  if (!out) return nullptr;
  Rows rows(text);
  TokState state;
  InitTokState(&state);
  LogicalLine logical;
  Positions positions(options.final_form, options.valid_utf8);
  int depth = 0;
  bool continued = false;  // the last token was a backslash
  Py_ssize_t pending_row = 0, pending_col = 0;  // where an open string began
  PhysicalLine line;
  for (size_t n = 0; rows.Next(&line); ++n) {
    const Py_ssize_t lineno = options.first_lineno + static_cast<Py_ssize_t>(n);
    const Py_ssize_t first_col = n == 0 ? options.start_col : 0;
    if (!logical.Started()) logical.Begin(text, line, lineno, first_col, options.final_form && creator.Native());
    logical.AddLine();
    positions.StartLine(line, first_col);
    SrcBuffer buf;
    InitSrcBuffer(&buf, static_cast<int32_t>(line.start), text.data() + line.start, text.data() + line.end);
    for (;;) {
      const bool carried = state.id == kSTRING && !state.complete;
      NextToken(kPython3_0_0_Ops, &state, &buf);
      if (buf.done) break;
      if (!carried) {
        pending_row = positions.Row(lineno, logical.FirstLine());
        pending_col = positions.ColumnAt(text, static_cast<size_t>(state.start_pos));
        if (pending_col < 0) return nullptr;
      }
      if (!state.complete) continue;  // a string going on in the next line
      if (state.id == kNEWLINE) continue;
      std::string_view token = text.substr(static_cast<size_t>(state.start_pos),
                                           static_cast<size_t>(state.end_pos - state.start_pos));
      if (state.id == kCOMMENT) token = TrimLineBreak(token);
      if (IsOpener(state.id)) ++depth;
      if (IsCloser(state.id) && depth > 0) --depth;
      continued = state.id == kBACKSLASH;
      if (logical.AddToken(token, state.id == kERRORTOKEN, pending_row, pending_col) < 0) return nullptr;
    }
    const bool open_string = state.id == kSTRING && !state.complete;
    if (open_string || depth > 0 || continued) continue;
    if (FinishLine(logical, creator, text, line.end, false, options, out.get()) < 0) return nullptr;
  }
  if (logical.Started() && state.id == kSTRING && !state.complete) {
    // A string still open at the end of the text is the line's last token.
    const std::string_view open = text.substr(static_cast<size_t>(state.start_pos));
    if (logical.AddToken(open, false, pending_row, pending_col) < 0) return nullptr;
  }
  if (logical.Started() && FinishLine(logical, creator, text, text.size(), true, options, out.get()) < 0) {
    return nullptr;
  }
  return out.release();
}

constexpr vorn::Params kParseParams{
    "Parse", {"text", "first_lineno=1", "line_positions=False", "start_col=0", "code_only=False"}, 1};

PyObject* Parse(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  if (!kParseParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  PyObject* const text = arg[0];
  ParseOptions options;
  options.first_lineno = arg[1] ? vorn::AsSsize(arg[1]) : 1;
  if (options.first_lineno == -1 && PyErr_Occurred()) return nullptr;
  const int final_form = arg[2] ? PyObject_IsTrue(arg[2]) : 0;
  if (final_form < 0) return nullptr;
  options.final_form = final_form != 0;
  options.start_col = arg[3] ? vorn::AsSsize(arg[3]) : 0;
  if (options.start_col == -1 && PyErr_Occurred()) return nullptr;
  if (options.start_col < 0) {
    PyErr_SetString(PyExc_ValueError, "start_col must not be negative");
    return nullptr;
  }
  const int code_only = arg[4] ? PyObject_IsTrue(arg[4]) : 0;
  if (code_only < 0) return nullptr;
  options.code_only = code_only != 0;
  if (options.start_col != 0 && !options.final_form) {
    PyErr_SetString(PyExc_ValueError, "start_col is a UTF-8 column: it needs line_positions");
    return nullptr;
  }
  if (PyBytes_Check(text)) {
    const std::string_view data{PyBytes_AS_STRING(text), static_cast<size_t>(PyBytes_GET_SIZE(text))};
    options.valid_utf8 = !options.final_form || IsValidUtf8(data);
    return ParseText(data, options);
  }
  if (!PyUnicode_Check(text)) {
    vorn::RaiseExpected("unicode", text);
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* const utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (!utf8) return nullptr;
  return ParseText({utf8, static_cast<size_t>(size)}, options);
}

PyMethodDef kParserMethods[] = {
    vorn::Method<&Parse>(kParseParams,
                         "The list of logical lines, made by the registered create function. A position is\n"
                         "(line number, character column); with line_positions true it is (row within the\n"
                         "logical line, UTF-8 column) and tokens and positions come as tuples. start_col\n"
                         "places the text's first character at that UTF-8 column of its source row: the\n"
                         "first row's columns and the indentation count from there, the line text is the\n"
                         "text alone. With code_only true, lines without tokens (blank lines) are left out."),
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
