// Random bytes through the tokenizer: it must end, never step backwards,
// report tokens inside the window, and never read past it (the windows are
// exact-size heap blocks, so the sanitizer build catches any overread).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "parsetools/bytetok.h"

namespace parsetools {
namespace {

// Bytes that steer the tokenizer into its corners, plus anything at all.
std::string RandomText(std::mt19937& rng, size_t max_len) {
  static const std::string kInteresting = "'\"\\\n\r#.xrbuf0_eE+-=/<>:*( )[]{}\t\x80\xC3\xE2\xF0\xF8\xFF";
  std::uniform_int_distribution<size_t> length(0, max_len);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<size_t> which(0, kInteresting.size() - 1);
  std::uniform_int_distribution<int> any(0, 255);
  std::string text(length(rng), '\0');
  for (char& c : text) c = pick(rng) ? kInteresting[which(rng)] : static_cast<char>(any(rng));
  return text;
}

// Tokenizes one window held in an exact-size heap block and checks each token.
void CheckWindow(const std::string& text, int32_t start_pos, TokState* state) {
  const std::unique_ptr<char[]> block(new char[text.size() ? text.size() : 1]);
  std::copy(text.begin(), text.end(), block.get());
  SrcBuffer buf;
  InitSrcBuffer(&buf, start_pos, block.get(), block.get() + text.size());
  const int32_t window_end = start_pos + static_cast<int32_t>(text.size());
  for (size_t calls = 0; calls <= text.size() + 1; ++calls) {
    const char* const before = buf.next;
    NextToken(kPython3_0_0_Ops, state, &buf);
    ASSERT_GE(buf.next, before);
    ASSERT_LE(buf.next, buf.end);
    if (buf.done) {
      ASSERT_EQ(buf.next, buf.end);
      return;
    }
    // Only a literal carried in from an earlier window may end where this
    // window starts (at a line break that breaks it).
    if (state->start_pos >= start_pos) {
      ASSERT_GT(buf.next, before) << "no progress";
    }
    ASSERT_LE(state->end_pos, window_end);
    ASSERT_LE(state->start_pos, state->end_pos);
    ASSERT_TRUE(state->complete || state->id == kSTRING);
    ASSERT_TRUE(state->complete || buf.next == buf.end);
  }
  FAIL() << "tokenizer did not finish";
}

TEST(ByteTokenizerFuzz, RandomWindows) {
  std::mt19937 rng(20261214);
  for (int round = 0; round < 20000; ++round) {
    TokState state;
    InitTokState(&state);
    CheckWindow(RandomText(rng, 40), 0, &state);
    if (HasFatalFailure()) return;
  }
}

// A text cut into windows with the state carried across, as callers feeding
// line by line do.
TEST(ByteTokenizerFuzz, CarriedAcrossWindows) {
  std::mt19937 rng(7);
  for (int round = 0; round < 5000; ++round) {
    TokState state;
    InitTokState(&state);
    int32_t pos = 0;
    for (int n = 0; n < 5; ++n) {
      const std::string text = RandomText(rng, 12);
      CheckWindow(text, pos, &state);
      if (HasFatalFailure()) return;
      pos += static_cast<int32_t>(text.size());
    }
  }
}

TEST(ByteTokenizerFuzz, TokenStartsStayInWindow) {
  std::mt19937 rng(99);
  for (int round = 0; round < 5000; ++round) {
    const std::string text = RandomText(rng, 30);
    std::vector<char> bytes(text.begin(), text.end());
    for (size_t i = 0; i < bytes.size(); ++i) {
      const int32_t id = GetIdForTokenStart(kPython3_0_0_Ops, bytes.data() + i, bytes.data() + bytes.size());
      ASSERT_TRUE(id >= 0) << id;
      TokState scratch;
      InitTokState(&scratch);
      const char* body = FindStringState(bytes.data() + i, bytes.data() + bytes.size(), &scratch);
      if (body) {
        ASSERT_LE(body, bytes.data() + bytes.size());
      }
    }
  }
}

}  // namespace
}  // namespace parsetools
