/*
 * Runs the tokenizer on short texts and compares token ids, byte positions and operator lookups
 * with fixed expectations. The table-driven NextToken cases go through TokenizeWindow, which loops
 * until the buffer reports done and collects what each call left in TokState. That state is also
 * what carries an open string literal from one window to the next, so the carry tests pass the
 * same TokState to both windows and start the second buffer at the length of the first. The
 * remaining tests call the prefix finder, the UTF-8 decoder and the operator tables directly.
 */
#include "parsetools/bytetok.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parsetools {
namespace {

// A token id with its half-open byte range. Offsets count bytes, not characters: the name in
// "caf\xC3\xA9=1" has four letters but ends at 5, because the accented letter takes two bytes.
struct Tok {
  int32_t id;
  int32_t start;
  int32_t end;
  bool operator==(const Tok&) const = default;
};

// gtest finds this through Tok's own namespace and uses it to print mismatches; without it a
// failure would show the struct as raw bytes.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.id << ", " << t.start << ", " << t.end << "}";
}

// Every token of one window; the string goes through a heap copy of exactly
// its length so that a read past the end shows under the sanitizer.
std::vector<Tok> TokenizeWindow(const std::string& text, TokState* state) {
  const std::vector<char> bytes(text.begin(), text.end());
  SrcBuffer buf;
  InitSrcBuffer(&buf, 0, bytes.data(), bytes.data() + bytes.size());
  std::vector<Tok> out;
  for (;;) {
    NextToken(kPython3_0_0_Ops, state, &buf);
    // Checked before anything is recorded, because the call that finds the end of the window
    // yields no token; pushing first would add an entry made of leftover values.
    if (buf.done) return out;
    out.push_back({state->id, state->start_pos, state->end_pos});
  }
}

std::vector<Tok> Tokens(const std::string& text) {
  // A fresh state for each text, so that an unclosed string in one case cannot continue into
  // another.
  TokState state;
  InitTokState(&state);
  return TokenizeWindow(text, &state);
}

struct Case {
  const char* name;
  std::string text;
  std::vector<Tok> tokens;
};

class TokenizeCases : public ::testing::TestWithParam<Case> {};

TEST_P(TokenizeCases, GivesTokens) { EXPECT_EQ(Tokens(GetParam().text), GetParam().tokens); }

// The longest operator wins: in "a//=b" the three bytes 1 to 4 form one token, while ".." falls
// back to two dots. A number stops where its underscore rule fails, so "1__0" is the number 0 to 1
// and then a name 1 to 4. An unclosed single-quoted string becomes an error token that stops
// before the line break, which follows as its own token. Some literals are split, as in "\xF8"
// "abc", because a hex escape would otherwise swallow the letters after it. The first field
// becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Window, TokenizeCases,
    ::testing::Values(
        Case{"assignment", "x = 1", {{kNAME, 0, 1}, {kEQUAL, 2, 3}, {kNUMBER, 4, 5}}},
        Case{"floor_div_assign", "a//=b", {{kNAME, 0, 1}, {kDOUBLESLASHEQUAL, 1, 4}, {kNAME, 4, 5}}},
        Case{"slash_equal", "a/=b", {{kNAME, 0, 1}, {kSLASHEQUAL, 1, 3}, {kNAME, 3, 4}}},
        Case{"old_not_equal", "a<>b", {{kNAME, 0, 1}, {kNOTEQUAL, 1, 3}, {kNAME, 3, 4}}},
        Case{"ellipsis", "...", {{kELLIPSIS, 0, 3}}},
        Case{"two_dots", "..", {{kDOT, 0, 1}, {kDOT, 1, 2}}},
        Case{"walrus_arrow", ":= ->", {{kCOLONEQUAL, 0, 2}, {kRARROW, 3, 5}}},
        // The longer operators of a run need all their bytes inside the window.
        Case{"operators_at_window_end", "x**", {{kNAME, 0, 1}, {kDOUBLESTAR, 1, 3}}},
        Case{"shift_then_cut", "<<=<<", {{kLEFTSHIFTEQUAL, 0, 3}, {kLEFTSHIFT, 3, 5}}},
        Case{"minus_at_window_end", "a -", {{kNAME, 0, 1}, {kMINUS, 2, 3}}},
        Case{"not_equal_then_bang", "!=!", {{kNOTEQUAL, 0, 2}, {kERRORTOKEN, 2, 3}}},
        Case{"leading_dot_number", ".5", {{kNUMBER, 0, 2}}},
        Case{"exponent", "1e-5", {{kNUMBER, 0, 4}}},
        Case{"hex_underscore", "0x_ff", {{kNUMBER, 0, 5}}},
        Case{"digit_groups", "1_000", {{kNUMBER, 0, 5}}},
        Case{"double_underscore", "1__0", {{kNUMBER, 0, 1}, {kNAME, 1, 4}}},
        Case{"trailing_underscore", "1_", {{kNUMBER, 0, 1}, {kNAME, 1, 2}}},
        Case{"raw_bytes", "rb'x'", {{kSTRING, 0, 5}}},
        Case{"raw_bytes_upper", "Rb'x'", {{kSTRING, 0, 5}}},
        Case{"fstring", "f'x'", {{kSTRING, 0, 4}}},
        Case{"bad_prefix", "bu'x'", {{kNAME, 0, 2}, {kSTRING, 2, 5}}},
        Case{"empty_string", "''", {{kSTRING, 0, 2}}},
        Case{"escaped_quote", R"('a\'b' c)", {{kSTRING, 0, 6}, {kNAME, 7, 8}}},
        Case{"escaped_backslash", R"('a\\' c)", {{kSTRING, 0, 5}, {kNAME, 6, 7}}},
        Case{"triple", "'''a'b''' x", {{kSTRING, 0, 9}, {kNAME, 10, 11}}},
        Case{"broken_single", "'abc\n", {{kERRORTOKEN, 0, 4}, {kNEWLINE, 4, 5}}},
        Case{"broken_single_crlf", "'abc\r\n", {{kERRORTOKEN, 0, 4}, {kNEWLINE, 4, 6}}},
        Case{"lone_quote_newline", "'\n", {{kERRORTOKEN, 0, 1}, {kNEWLINE, 1, 2}}},
        Case{"comment", "# note\n", {{kCOMMENT, 0, 7}}},
        Case{"crlf", "\r\n", {{kNEWLINE, 0, 2}}},
        Case{"cr", "\r", {{kNEWLINE, 0, 1}}},
        Case{"lf_lf", "\n\n", {{kNEWLINE, 0, 1}, {kNEWLINE, 1, 2}}},
        Case{"error_bytes", "$?!", {{kERRORTOKEN, 0, 1}, {kERRORTOKEN, 1, 2}, {kERRORTOKEN, 2, 3}}},
        Case{"backslash", "a \\\n", {{kNAME, 0, 1}, {kBACKSLASH, 2, 3}, {kNEWLINE, 3, 4}}},
        // U+10400 DESERET CAPITAL LONG I is a letter outside the BMP.
        Case{"astral_letter_name", "a\xF0\x90\x90\x80" "b", {{kNAME, 0, 6}}},
        Case{"astral_letter_start", "\xF0\x90\x90\x80", {{kNAME, 0, 4}}},
        // U+1F600 is neither letter nor digit.
        Case{"astral_symbol", "\xF0\x9F\x98\x80 x", {{kERRORTOKEN, 0, 4}, {kNAME, 5, 6}}},
        Case{"astral_symbol_cut", "\xF0\x9F", {{kERRORTOKEN, 0, 2}}},
        Case{"accented_name", "caf\xC3\xA9=1", {{kNAME, 0, 5}, {kEQUAL, 5, 6}, {kNUMBER, 6, 7}}},
        Case{"stray_continuation", "\x80x", {{kERRORTOKEN, 0, 2}}},
        Case{"high_lead", "\xF8" "abc", {{kERRORTOKEN, 0, 3}, {kNAME, 3, 4}}},
        Case{"digit_after_name", "x2 \xD9\xA3", {{kNAME, 0, 2}, {kERRORTOKEN, 3, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NextToken, EmptyWindowSetsDoneAndEndPos) {
  TokState state;
  InitTokState(&state);
  EXPECT_TRUE(TokenizeWindow("", &state).empty());
  EXPECT_EQ(state.end_pos, 0);
}

TEST(NextToken, BlankWindowKeepsEndPos) {
  TokState state;
  InitTokState(&state);
  EXPECT_TRUE(TokenizeWindow(" \t\v\f ", &state).empty());
  // The five blank bytes yield no token and end_pos reads -1, not 5, whereas the empty window
  // above gives 0. After a window without tokens, end_pos therefore does not tell how far the scan
  // went.
  EXPECT_EQ(state.end_pos, -1);
}

TEST(NextToken, PositionsAreOffsetByStartPos) {
  const std::string text = "ab + c";
  TokState state;
  InitTokState(&state);
  SrcBuffer buf;
  // The second argument is the position of the window's first byte. The plus sign lies 3 bytes in,
  // so it is reported at 100 + 3 = 103 and ends at 104.
  InitSrcBuffer(&buf, 100, text.data(), text.data() + text.size());
  // Consumes "ab"; its result is overwritten by the next call, which reads the plus sign.
  NextToken(kPython3_0_0_Ops, &state, &buf);
  NextToken(kPython3_0_0_Ops, &state, &buf);
  EXPECT_EQ(Tok(state.id, state.start_pos, state.end_pos), Tok(kPLUS, 103, 104));
}

// A text whose last token is an unclosed string; start is the offset where that string begins,
// prefix and quotes included.
struct OpenString {
  const char* name;
  std::string text;
  int32_t start;
};

class OpenStringCases : public ::testing::TestWithParam<OpenString> {};

TEST_P(OpenStringCases, RunsToEndIncomplete) {
  TokState state;
  InitTokState(&state);
  const std::string& text = GetParam().text;
  const auto tokens = TokenizeWindow(text, &state);
  ASSERT_FALSE(tokens.empty());
  // Only the last token matters here, as "x = 'abc" has a name and an equals sign before it. Its
  // string must run from 4 to the window's size, 8.
  EXPECT_EQ(tokens.back(), Tok(kSTRING, GetParam().start, static_cast<int32_t>(text.size())));
  // Read after the further NextToken call that set done, so that call must leave the flag as the
  // string left it.
  EXPECT_EQ(state.complete, 0);
}

// A newline leaves a string open only when it is escaped or the quotes are triple. In
// "escaped_triple_close" the backslash takes the first of the three quotes, and the two left over
// cannot close the string.
INSTANTIATE_TEST_SUITE_P(Window, OpenStringCases,
                         ::testing::Values(OpenString{"escaped_newline", "'abc\\\n", 0},
                                           OpenString{"no_newline", "x = 'abc", 4},
                                           OpenString{"triple", "'''abc", 0},
                                           OpenString{"triple_with_newline", "\"\"\"ab\n", 0},
                                           OpenString{"escaped_triple_close", "'''a\\'''", 0},
                                           OpenString{"lone_quote", "'", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NextToken, TripleQuotedStringCarriesIntoNextWindow) {
  TokState state;
  InitTokState(&state);
  const std::string first = "x = '''abc\n";
  const std::string second = "def''' + 1\n";
  // The returned tokens are dropped; what counts is the open string left in the state.
  TokenizeWindow(first, &state);
  ASSERT_EQ(state.id, kSTRING);
  ASSERT_EQ(state.complete, 0);

  SrcBuffer buf;
  InitSrcBuffer(&buf, static_cast<int32_t>(first.size()), second.data(), second.data() + second.size());
  NextToken(kPython3_0_0_Ops, &state, &buf);
  // The start stays at 4, from the first window, although this buffer begins at 11. The closing
  // quotes end 6 bytes into the second text, giving 11 + 6 = 17.
  EXPECT_EQ(Tok(state.id, state.start_pos, state.end_pos), Tok(kSTRING, 4, 17));
  EXPECT_EQ(state.complete, 1);
  NextToken(kPython3_0_0_Ops, &state, &buf);
  EXPECT_EQ(Tok(state.id, state.start_pos, state.end_pos), Tok(kPLUS, 18, 19));
}

TEST(NextToken, EscapedNewlineCarriesSingleQuotedString) {
  TokState state;
  InitTokState(&state);
  const std::string first = "'ab\\\n";
  const std::string second = "cd'\n";
  TokenizeWindow(first, &state);
  SrcBuffer buf;
  // 5 is the length of the first text: a quote, two letters, a backslash and a newline. The
  // closing quote is the third byte here, so the string ends at 5 + 3 = 8.
  InitSrcBuffer(&buf, 5, second.data(), second.data() + second.size());
  NextToken(kPython3_0_0_Ops, &state, &buf);
  EXPECT_EQ(Tok(state.id, state.start_pos, state.end_pos), Tok(kSTRING, 0, 8));
  NextToken(kPython3_0_0_Ops, &state, &buf);
  EXPECT_EQ(Tok(state.id, state.start_pos, state.end_pos), Tok(kNEWLINE, 8, 9));
}

// Without a backslash before the window's end, the string may still continue, but the next bare
// newline breaks it. The error token spans both windows, 0 to 3 + 2 = 5, and leaves the newline
// out; complete is 1 because nothing remains to carry on.
TEST(NextToken, CarriedSingleQuotedStringBreaksAtNewline) {
  TokState state;
  InitTokState(&state);
  const std::string first = "'ab";
  const std::string second = "cd\n";
  TokenizeWindow(first, &state);
  SrcBuffer buf;
  InitSrcBuffer(&buf, 3, second.data(), second.data() + second.size());
  NextToken(kPython3_0_0_Ops, &state, &buf);
  EXPECT_EQ(Tok(state.id, state.start_pos, state.end_pos), Tok(kERRORTOKEN, 0, 5));
  EXPECT_EQ(state.complete, 1);
}

// body_offset is the length of the prefix plus the opening quotes. It and is_triple are not looked
// at when is_string is false.
struct StringStart {
  const char* text;
  bool is_string;
  int body_offset;
  int32_t is_triple;
};

class StringStartCases : public ::testing::TestWithParam<StringStart> {};

TEST_P(StringStartCases, FindsPrefixAndQuotes) {
  const std::string text = GetParam().text;
  TokState state;
  InitTokState(&state);
  // Given a recognisable value beforehand, so that the last check can tell whether the call
  // changed it.
  state.start_pos = 7;
  const char* body = FindStringState(text.data(), text.data() + text.size(), &state);
  if (!GetParam().is_string) {
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(state.id, kERRORTOKEN);
    EXPECT_EQ(state.quote_char, 0);
  } else {
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body - text.data(), GetParam().body_offset);
    EXPECT_EQ(state.id, kSTRING);
    EXPECT_EQ(state.is_triple, GetParam().is_triple);
  }
  EXPECT_EQ(state.start_pos, 7);  // no other field is written
}

// Two quotes are an empty string and not a triple opening, so "''" has its body at 1. "Fr'''x" has
// it at 2 + 3 = 5. No closing quote is needed for a match, but a prefix alone, as in "r", is not
// one.
INSTANTIATE_TEST_SUITE_P(Prefixes, StringStartCases,
                         ::testing::Values(StringStart{"'x'", true, 1, 0}, StringStart{"\"\"\"x", true, 3, 1},
                                           StringStart{"''", true, 1, 0}, StringStart{"U'x'", true, 2, 0},
                                           StringStart{"rB'x'", true, 3, 0}, StringStart{"uR'x'", true, 3, 0},
                                           StringStart{"Fr'''x", true, 5, 1}, StringStart{"rf\"x", true, 3, 0},
                                           StringStart{"bu'x'", false, 0, 0}, StringStart{"fb'x'", false, 0, 0},
                                           StringStart{"rr'x'", false, 0, 0}, StringStart{"r", false, 0, 0},
                                           StringStart{"x'", false, 0, 0}));

// Zero stands for a stray continuation byte, a cut sequence, a wrong second byte or an unusable
// lead byte. For a good one, E2 82 AC contributes 0x2000, 0x80 and 0x2C, which add up to 0x20AC.
TEST(GetFirstCodeUnit, DecodesOrGivesZero) {
  const struct {
    std::string bytes;
    uint32_t cp;
  } cases[] = {{"A", 'A'},
               {"\xC3\xA9", 0xE9},
               {"\xE2\x82\xAC", 0x20AC},
               {"\xF0\x9F\x98\x80", 0x1F600},
               {"\x80", 0},
               {"\xC3", 0},
               {"\xE2\x82", 0},
               {"\xC3\x41", 0},
               {"\xF8\x80\x80\x80", 0}};
  for (const auto& c : cases) {
    // An exact-size copy, because the terminating NUL of a std::string would hide a read past a
    // cut sequence such as "\xE2\x82".
    const std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(GetFirstCodeUnit(bytes.data(), bytes.data() + bytes.size()), c.cp) << c.bytes;
  }
}

TEST(GetStringForTokenId, UsesOperatorThenNonOperatorTexts) {
  // Lookup by id does not undo lookup by text: "<>" also gives kNOTEQUAL with this table, yet the
  // id answers with "!=".
  EXPECT_STREQ(GetStringForTokenId(kPython3_0_0_Ops, kNOTEQUAL), "!=");
  EXPECT_STREQ(GetStringForTokenId(kPython3_0_0_Ops, kBACKSLASH), "\\");
  EXPECT_STREQ(GetStringForTokenId(kPython3_0_0_Ops, kNEWLINE), "\n");
  EXPECT_STREQ(GetStringForTokenId(kPython3_0_0_Ops, kOP), "<op>");
  EXPECT_STREQ(GetStringForTokenId(kPython3_0_0_Ops, kDOUBLESLASH), "//");
  EXPECT_EQ(GetStringForTokenId(kPython3_0_0_Ops, kENDMARKER), nullptr);
  EXPECT_EQ(GetStringForTokenId(kPython3_0_0_Ops, kASYNC), nullptr);
  EXPECT_STREQ(GetStringForTokenId(kPython2_2_0_OpsFor2_0Grammar, kSLASH), "/");
  EXPECT_EQ(GetStringForTokenId(kPython2_0_0_Ops, kAT), nullptr);
}

// Each older table recognises only its own operators.
TEST(OperatorTables, OlderVersions) {
  // The answer is the longest operator the table knows at the start of the text, not a match of
  // the whole text. "+=" is therefore kPLUS in the 1.5.2 table and kPLUSEQUAL in the 2.0.0 one;
  // with no match at all, as for "@" in 1.5.2, it is kERRORTOKEN.
  const struct {
    const OpTable* table;
    const char* text;
    int32_t id;
  } cases[] = {{kPython1_5_2_Ops, "+=", kPLUS},           {kPython1_5_2_Ops, "<>", kNOTEQUAL},
               {kPython2_0_0_Ops, "+=", kPLUSEQUAL},      {kPython2_0_0_Ops, "//", kSLASH},
               {kPython2_2_0_OpsFor2_0Grammar, "//", kSLASH}, {kPython2_5_0_Ops, "//=", kDOUBLESLASHEQUAL},
               {kPython2_5_0_Ops, "->", kMINUS},          {kPython2_5_0_Ops, "@", kAT},
               {kPython1_5_2_Ops, "@", kERRORTOKEN},      {kPython3_0_0_Ops, "...", kELLIPSIS}};
  for (const auto& c : cases) {
    const std::string text = c.text;
    EXPECT_EQ(GetIdForTokenStart(c.table, text.data(), text.data() + text.size()), c.id) << c.text;
  }
}

// The id-order lists hold every id of their table once, ascending.
TEST(OperatorTables, IdOrderMatchesTextOrder) {
  for (const OpTable* table :
       {kPython1_5_2_Ops, kPython2_0_0_Ops, kPython2_2_0_OpsFor2_0Grammar, kPython2_5_0_Ops, kPython3_0_0_Ops}) {
    // Strictly less, so a duplicate id fails as well as a misplaced one.
    for (int32_t i = 1; i < table->by_id_count; ++i) EXPECT_LT(table->by_id[i - 1].id, table->by_id[i].id);
    for (int32_t i = 0; i < table->by_text_count; ++i) {
      EXPECT_NE(GetStringForTokenId(table, table->by_text[i].id), nullptr) << table->by_text[i].text;
      const std::string text = table->by_text[i].text;
      // Each text must find its own entry and not that of a shorter operator it begins with: "//="
      // must not come back as kSLASH.
      EXPECT_EQ(GetIdForTokenStart(table, text.data(), text.data() + text.size()), table->by_text[i].id) << text;
    }
  }
}

}  // namespace
}  // namespace parsetools
