// Operator tables, token names and display texts.
#include <array>
#include <cstddef>

#include "parsetools/bytetok.h"

namespace parsetools {
namespace {

// Recognition order is byte order, except that "/=" comes before "//": the
// entries sharing a first byte stand together and the last match wins.

constexpr OpEntry kOps1_5_2ByText[] = {
    {29, "!="}, {24, "%"}, {19, "&"}, {7, "("}, {8, ")"}, {16, "*"}, {36, "**"}, {14, "+"},
    {12, ","}, {15, "-"}, {23, "."}, {17, "/"}, {11, ":"}, {13, ";"}, {20, "<"}, {34, "<<"},
    {30, "<="}, {29, "<>"}, {22, "="}, {28, "=="}, {21, ">"}, {31, ">="}, {35, ">>"}, {9, "["},
    {203, "\\"}, {10, "]"}, {33, "^"}, {25, "`"}, {26, "{"}, {18, "|"}, {27, "}"}, {32, "~"},
};
// One entry per id, so this has 31 entries against 32 above: id 29 is recognised from both "!="
// and "<>" but is displayed as "!=". The by-id tables below leave out "<>" in the same way.
constexpr OpEntry kOps1_5_2ById[] = {
    {7, "("}, {8, ")"}, {9, "["}, {10, "]"}, {11, ":"}, {12, ","}, {13, ";"}, {14, "+"},
    {15, "-"}, {16, "*"}, {17, "/"}, {18, "|"}, {19, "&"}, {20, "<"}, {21, ">"}, {22, "="},
    {23, "."}, {24, "%"}, {25, "`"}, {26, "{"}, {27, "}"}, {28, "=="}, {29, "!="}, {30, "<="},
    {31, ">="}, {32, "~"}, {33, "^"}, {34, "<<"}, {35, ">>"}, {36, "**"}, {203, "\\"},
};

// A longer operator must follow each of its own prefixes, since the last match wins. For the bytes
// "<<=", the entries "<", "<<" and "<<=" match in turn, "<=" and "<>" do not, and the result is
// 45. With "<<=" placed ahead of "<<", the same bytes would give 34.
constexpr OpEntry kOps2_0_0ByText[] = {
    {29, "!="}, {24, "%"}, {41, "%="}, {19, "&"}, {42, "&="}, {7, "("}, {8, ")"}, {16, "*"},
    {36, "**"}, {47, "**="}, {39, "*="}, {14, "+"}, {37, "+="}, {12, ","}, {15, "-"}, {38, "-="},
    {23, "."}, {17, "/"}, {40, "/="}, {11, ":"}, {13, ";"}, {20, "<"}, {34, "<<"}, {45, "<<="},
    {30, "<="}, {29, "<>"}, {22, "="}, {28, "=="}, {21, ">"}, {31, ">="}, {35, ">>"}, {46, ">>="},
    {9, "["}, {203, "\\"}, {10, "]"}, {33, "^"}, {44, "^="}, {25, "`"}, {26, "{"}, {18, "|"},
    {43, "|="}, {27, "}"}, {32, "~"},
};
// Also serves as the display table of kOps2_2_0, so a change here alters the texts of both tables.
constexpr OpEntry kOps2_0_0ById[] = {
    {7, "("}, {8, ")"}, {9, "["}, {10, "]"}, {11, ":"}, {12, ","}, {13, ";"}, {14, "+"},
    {15, "-"}, {16, "*"}, {17, "/"}, {18, "|"}, {19, "&"}, {20, "<"}, {21, ">"}, {22, "="},
    {23, "."}, {24, "%"}, {25, "`"}, {26, "{"}, {27, "}"}, {28, "=="}, {29, "!="}, {30, "<="},
    {31, ">="}, {32, "~"}, {33, "^"}, {34, "<<"}, {35, ">>"}, {36, "**"}, {37, "+="}, {38, "-="},
    {39, "*="}, {40, "/="}, {41, "%="}, {42, "&="}, {43, "|="}, {44, "^="}, {45, "<<="},
    {46, ">>="}, {47, "**="}, {203, "\\"},
};

// The 2.0 grammar read with 2.2's "//" as a plain SLASH.
constexpr OpEntry kOps2_2_0ByText[] = {
    {29, "!="}, {24, "%"}, {41, "%="}, {19, "&"}, {42, "&="}, {7, "("}, {8, ")"}, {16, "*"},
    {36, "**"}, {47, "**="}, {39, "*="}, {14, "+"}, {37, "+="}, {12, ","}, {15, "-"}, {38, "-="},
    {23, "."}, {17, "/"}, {40, "/="}, {17, "//"}, {11, ":"}, {13, ";"}, {20, "<"}, {34, "<<"},
    {45, "<<="}, {30, "<="}, {29, "<>"}, {22, "="}, {28, "=="}, {21, ">"}, {31, ">="}, {35, ">>"},
    {46, ">>="}, {9, "["}, {203, "\\"}, {10, "]"}, {33, "^"}, {44, "^="}, {25, "`"}, {26, "{"},
    {18, "|"}, {43, "|="}, {27, "}"}, {32, "~"},
};

// Here "//" has its own id, 48. For "//=", the entries "/", "//" and "//=" match while "/=" does
// not, so the last match is 49.
constexpr OpEntry kOps2_5_0ByText[] = {
    {29, "!="}, {24, "%"}, {41, "%="}, {19, "&"}, {42, "&="}, {7, "("}, {8, ")"}, {16, "*"},
    {36, "**"}, {47, "**="}, {39, "*="}, {14, "+"}, {37, "+="}, {12, ","}, {15, "-"}, {38, "-="},
    {23, "."}, {17, "/"}, {40, "/="}, {48, "//"}, {49, "//="}, {11, ":"}, {13, ";"}, {20, "<"},
    {34, "<<"}, {45, "<<="}, {30, "<="}, {29, "<>"}, {22, "="}, {28, "=="}, {21, ">"}, {31, ">="},
    {35, ">>"}, {46, ">>="}, {50, "@"}, {9, "["}, {203, "\\"}, {10, "]"}, {33, "^"}, {44, "^="},
    {25, "`"}, {26, "{"}, {18, "|"}, {43, "|="}, {27, "}"}, {32, "~"},
};
constexpr OpEntry kOps2_5_0ById[] = {
    {7, "("}, {8, ")"}, {9, "["}, {10, "]"}, {11, ":"}, {12, ","}, {13, ";"}, {14, "+"},
    {15, "-"}, {16, "*"}, {17, "/"}, {18, "|"}, {19, "&"}, {20, "<"}, {21, ">"}, {22, "="},
    {23, "."}, {24, "%"}, {25, "`"}, {26, "{"}, {27, "}"}, {28, "=="}, {29, "!="}, {30, "<="},
    {31, ">="}, {32, "~"}, {33, "^"}, {34, "<<"}, {35, ">>"}, {36, "**"}, {37, "+="}, {38, "-="},
    {39, "*="}, {40, "/="}, {41, "%="}, {42, "&="}, {43, "|="}, {44, "^="}, {45, "<<="},
    {46, ">>="}, {47, "**="}, {48, "//"}, {49, "//="}, {50, "@"}, {203, "\\"},
};

// For "..", only "." matches and the result is 23; a third dot is needed before "..." matches and
// gives 52.
constexpr OpEntry gPy3_0_0_OpsByText[] = {
    {29, "!="}, {24, "%"}, {41, "%="}, {19, "&"}, {42, "&="}, {7, "("}, {8, ")"}, {16, "*"},
    {36, "**"}, {47, "**="}, {39, "*="}, {14, "+"}, {37, "+="}, {12, ","}, {15, "-"}, {38, "-="},
    {51, "->"}, {23, "."}, {52, "..."}, {17, "/"}, {40, "/="}, {48, "//"}, {49, "//="}, {11, ":"},
    {53, ":="}, {13, ";"}, {20, "<"}, {34, "<<"}, {45, "<<="}, {30, "<="}, {29, "<>"}, {22, "="},
    {28, "=="}, {21, ">"}, {31, ">="}, {35, ">>"}, {46, ">>="}, {50, "@"}, {9, "["}, {203, "\\"},
    {10, "]"}, {33, "^"}, {44, "^="}, {25, "`"}, {26, "{"}, {18, "|"}, {43, "|="}, {27, "}"},
    {32, "~"},
};
// An id added to the by-text table needs an entry here too, or GetStringForTokenId finds no
// operator text for it.
constexpr OpEntry gPy3_0_0_OpsById[] = {
    {7, "("}, {8, ")"}, {9, "["}, {10, "]"}, {11, ":"}, {12, ","}, {13, ";"}, {14, "+"},
    {15, "-"}, {16, "*"}, {17, "/"}, {18, "|"}, {19, "&"}, {20, "<"}, {21, ">"}, {22, "="},
    {23, "."}, {24, "%"}, {25, "`"}, {26, "{"}, {27, "}"}, {28, "=="}, {29, "!="}, {30, "<="},
    {31, ">="}, {32, "~"}, {33, "^"}, {34, "<<"}, {35, ">>"}, {36, "**"}, {37, "+="}, {38, "-="},
    {39, "*="}, {40, "/="}, {41, "%="}, {42, "&="}, {43, "|="}, {44, "^="}, {45, "<<="},
    {46, ">>="}, {47, "**="}, {48, "//"}, {49, "//="}, {50, "@"}, {51, "->"}, {52, "..."},
    {53, ":="}, {203, "\\"},
};

// Taking the array by reference keeps its length in the type, so the counts in the OpTable objects
// follow the arrays when entries are added. A plain pointer would not compile here.
template <size_t N>
constexpr int32_t Count(const OpEntry (&)[N]) {
  return static_cast<int32_t>(N);
}

// The run of entries that begins with each byte, found once at compile time
// so that recognition starts at the right entry without scanning.
template <size_t N>
constexpr std::array<OpRun, 256> RunsByFirstByte(const OpEntry (&entries)[N]) {
  // Both the start index and the run length are stored in a uint8_t. With at most 255 entries,
  // neither can wrap; a run of 256 would be stored as 0, which means no operator.
  static_assert(N < 256, "runs index entries with one byte");
  // Value initialization sets each count to 0, so bytes that begin no operator need no further
  // work. Their first field is then also 0 and means nothing, so count has to be checked before
  // first is used.
  std::array<OpRun, 256> runs{};
  // Each pass handles one whole run, not one entry. In kOps1_5_2ByText, "*" and "**" stand at
  // indexes 5 and 6, so i = 5 gives j = 7 and the run {5, 2}.
  for (size_t i = 0; i < N;) {
    // Plain char may be signed, and a negative value would be no valid index into runs; the cast
    // keeps the index within 0 to 255.
    const unsigned char lead = static_cast<unsigned char>(entries[i].text[0]);
    size_t j = i + 1;
    while (j < N && static_cast<unsigned char>(entries[j].text[0]) == lead) ++j;
    // Only the first group for a byte is recorded. If entries sharing a first byte were split by
    // another byte's entry, the later group would be dropped without a compile error, so new
    // operators must be added next to their group.
    if (runs[lead].count == 0) runs[lead] = {static_cast<uint8_t>(i), static_cast<uint8_t>(j - i)};
    i = j;
  }
  return runs;
}

// Each runs array holds indexes into the one by-text table it was built from. Pairing it with a
// different table in an OpTable would start recognition at the wrong entries.
constexpr auto kOps1_5_2Runs = RunsByFirstByte(kOps1_5_2ByText);
constexpr auto kOps2_0_0Runs = RunsByFirstByte(kOps2_0_0ByText);
constexpr auto kOps2_2_0Runs = RunsByFirstByte(kOps2_2_0ByText);
constexpr auto kOps2_5_0Runs = RunsByFirstByte(kOps2_5_0ByText);
constexpr auto kPy3_0_0Runs = RunsByFirstByte(gPy3_0_0_OpsByText);

// The pointers stored here refer to namespace-scope arrays, which live for the whole program, so
// the table owns nothing and needs no setup at run time.
constexpr OpTable kOps1_5_2{kOps1_5_2ByText, Count(kOps1_5_2ByText), kOps1_5_2ById, Count(kOps1_5_2ById),
                            kOps1_5_2Runs.data()};
constexpr OpTable kOps2_0_0{kOps2_0_0ByText, Count(kOps2_0_0ByText), kOps2_0_0ById, Count(kOps2_0_0ById),
                            kOps2_0_0Runs.data()};
// Borrows the 2.0.0 display table because this grammar adds a spelling but no id: "/" and "//"
// both give 17, which is displayed as "/".
constexpr OpTable kOps2_2_0{kOps2_2_0ByText, Count(kOps2_2_0ByText), kOps2_0_0ById, Count(kOps2_0_0ById),
                            kOps2_2_0Runs.data()};
constexpr OpTable kOps2_5_0{kOps2_5_0ByText, Count(kOps2_5_0ByText), kOps2_5_0ById, Count(kOps2_5_0ById),
                            kOps2_5_0Runs.data()};
constexpr OpTable gPy3_0_0_Ops_OpTableInstance{gPy3_0_0_OpsByText, Count(gPy3_0_0_OpsByText),
                                               gPy3_0_0_OpsById, Count(gPy3_0_0_OpsById), kPy3_0_0Runs.data()};

// Display texts of the ids no operator table holds.
constexpr OpEntry kNonOpTokenText[] = {
    {1, "<name>"}, {2, "<token>"}, {3, "'<string>'"}, {4, "\n"}, {5, "<indent>"},
    {6, "<dedent>"}, {54, "<op>"}, {201, "<errortoken>"}, {202, "#<comment>"},
};

// Linear scan that returns the first entry with the id, or nullptr when there is none. The text is
// a string literal, so callers must not free it.
const char* TextForId(const OpEntry* entries, int32_t count, int32_t id) {
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i].id == id) return entries[i].text;
  }
  return nullptr;
}

}  // namespace

// A const at namespace scope is normally local to its source file; the extern declarations in the
// included header are what make these pointers visible elsewhere.
const OpTable* const kPython1_5_2_Ops = &kOps1_5_2;
const OpTable* const kPython2_0_0_Ops = &kOps2_0_0;
const OpTable* const kPython2_2_0_OpsFor2_0Grammar = &kOps2_2_0;
const OpTable* const kPython2_5_0_Ops = &kOps2_5_0;
const OpTable* const kPython3_0_0_Ops = &gPy3_0_0_Ops_OpTableInstance;

// Index and id agree only for 0 to 58. The ids then jump, so ERRORTOKEN, id 201, stands at index
// 59, and a lookup by id has to search rather than index.
const TokenIdName kTokenIdNames[] = {
    {"ENDMARKER", 0}, {"NAME", 1}, {"NUMBER", 2}, {"STRING", 3}, {"NEWLINE", 4},
    {"INDENT", 5}, {"DEDENT", 6}, {"LPAR", 7}, {"RPAR", 8}, {"LSQB", 9},
    {"RSQB", 10}, {"COLON", 11}, {"COMMA", 12}, {"SEMI", 13}, {"PLUS", 14},
    {"MINUS", 15}, {"STAR", 16}, {"SLASH", 17}, {"VBAR", 18}, {"AMPER", 19},
    {"LESS", 20}, {"GREATER", 21}, {"EQUAL", 22}, {"DOT", 23}, {"PERCENT", 24},
    {"BACKQUOTE", 25}, {"LBRACE", 26}, {"RBRACE", 27}, {"EQEQUAL", 28}, {"NOTEQUAL", 29},
    {"LESSEQUAL", 30}, {"GREATEREQUAL", 31}, {"TILDE", 32}, {"CIRCUMFLEX", 33},
    {"LEFTSHIFT", 34}, {"RIGHTSHIFT", 35}, {"DOUBLESTAR", 36}, {"PLUSEQUAL", 37},
    {"MINEQUAL", 38}, {"STAREQUAL", 39}, {"SLASHEQUAL", 40}, {"PERCENTEQUAL", 41},
    {"AMPEREQUAL", 42}, {"VBAREQUAL", 43}, {"CIRCUMFLEXEQUAL", 44}, {"LEFTSHIFTEQUAL", 45},
    {"RIGHTSHIFTEQUAL", 46}, {"DOUBLESTAREQUAL", 47}, {"DOUBLESLASH", 48},
    {"DOUBLESLASHEQUAL", 49}, {"AT", 50}, {"RARROW", 51}, {"ELLIPSIS", 52},
    {"COLONEQUAL", 53}, {"OP", 54}, {"AWAIT", 55}, {"ASYNC", 56}, {"TYPE_IGNORE", 57},
    {"TYPE_COMMENT", 58}, {"ERRORTOKEN", 201}, {"COMMENT", 202}, {"BACKSLASH", 203},
};
// Computed here because the header declares the array without a bound, so sizeof cannot be applied
// to it in other source files.
const int kTokenIdNameCount = static_cast<int>(sizeof kTokenIdNames / sizeof kTokenIdNames[0]);

// The result depends on the table given: id 37 is "+=" with the 2.0.0 table but nullptr with the
// 1.5.2 one. Ids held by neither lookup, such as 0 and 55 to 58, also give nullptr, so callers
// must check.
const char* GetStringForTokenId(const OpTable* op_table, int32_t id) {
  // The operator table is asked first, and the shared texts are searched only when it has no
  // entry. Id 203 is found here, since each by-id table holds it, while id 4 falls through and
  // gives a newline character.
  if (const char* text = TextForId(op_table->by_id, op_table->by_id_count, id)) return text;
  return TextForId(kNonOpTokenText, Count(kNonOpTokenText), id);
}

}  // namespace parsetools
