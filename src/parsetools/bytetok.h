// Byte tokenizer for Python source held as UTF-8.
//
// Reads one token per call from a window of bytes and reports its type id and
// positions. Nothing is allocated: the caller owns both records, and a
// string literal left open at the end of one window carries into the next
// when the caller keeps the TokState.
#pragma once

#include <cstdint>

namespace parsetools {

// The window being read. Positions are (pointer - start) + start_pos, so a
// caller giving each window the offset of its first byte gets positions in
// the larger text.
struct SrcBuffer {
  int32_t start_pos;
  const char* start;
  const char* end;
  const char* next;  // start <= next <= end
  int32_t done;
};

// The last token read and any string literal still open.
struct TokState {
  int32_t id;
  int32_t start_pos;
  int32_t end_pos;  // -1 before any token
  int32_t complete;  // 0 while a string literal continues past the window
  char quote_char;
  int32_t is_triple;
};

struct OpEntry {
  int32_t id;
  const char* text;
};

// The entries of a table that begin with one byte stand together in
// recognition order: the run starts at by_text[first] and has count entries
// (0: no operator begins with that byte).
struct OpRun {
  uint8_t first;
  uint8_t count;
};

struct OpTable {
  const OpEntry* by_text;  // recognition order
  int32_t by_text_count;
  const OpEntry* by_id;  // display order
  int32_t by_id_count;
  const OpRun* by_first_byte;  // 256 runs, indexed by the first byte
};

// Token type ids.
enum TokenId : int32_t {
  kENDMARKER = 0, kNAME = 1, kNUMBER = 2, kSTRING = 3, kNEWLINE = 4, kINDENT = 5, kDEDENT = 6,
  kLPAR = 7, kRPAR = 8, kLSQB = 9, kRSQB = 10, kCOLON = 11, kCOMMA = 12, kSEMI = 13, kPLUS = 14,
  kMINUS = 15, kSTAR = 16, kSLASH = 17, kVBAR = 18, kAMPER = 19, kLESS = 20, kGREATER = 21,
  kEQUAL = 22, kDOT = 23, kPERCENT = 24, kBACKQUOTE = 25, kLBRACE = 26, kRBRACE = 27,
  kEQEQUAL = 28, kNOTEQUAL = 29, kLESSEQUAL = 30, kGREATEREQUAL = 31, kTILDE = 32,
  kCIRCUMFLEX = 33, kLEFTSHIFT = 34, kRIGHTSHIFT = 35, kDOUBLESTAR = 36, kPLUSEQUAL = 37,
  kMINEQUAL = 38, kSTAREQUAL = 39, kSLASHEQUAL = 40, kPERCENTEQUAL = 41, kAMPEREQUAL = 42,
  kVBAREQUAL = 43, kCIRCUMFLEXEQUAL = 44, kLEFTSHIFTEQUAL = 45, kRIGHTSHIFTEQUAL = 46,
  kDOUBLESTAREQUAL = 47, kDOUBLESLASH = 48, kDOUBLESLASHEQUAL = 49, kAT = 50, kRARROW = 51,
  kELLIPSIS = 52, kCOLONEQUAL = 53, kOP = 54, kAWAIT = 55, kASYNC = 56, kTYPE_IGNORE = 57,
  kTYPE_COMMENT = 58, kERRORTOKEN = 201, kCOMMENT = 202, kBACKSLASH = 203,
};

struct TokenIdName {
  const char* name;
  int32_t id;
};
// Every id with its name, in id order (62 of them).
extern const TokenIdName kTokenIdNames[];
extern const int kTokenIdNameCount;

// The operator tables of successive language versions; only the last is
// used for tokenizing, the others are kept for completeness.
extern const OpTable* const kPython1_5_2_Ops;
extern const OpTable* const kPython2_0_0_Ops;
extern const OpTable* const kPython2_2_0_OpsFor2_0Grammar;
extern const OpTable* const kPython2_5_0_Ops;
extern const OpTable* const kPython3_0_0_Ops;

// Positions are 32-bit: a window must not be longer than this.
inline constexpr int64_t kMaxWindowSize = INT32_MAX;

void InitSrcBuffer(SrcBuffer* buf, int32_t start_pos, const char* start, const char* end);
void InitTokState(TokState* state);

// Reads the next token of buf into state; sets buf->done when none is left.
void NextToken(const OpTable* op_table, TokState* state, SrcBuffer* buf);

// The type id of the token starting at text (text < end).
int32_t GetIdForTokenStart(const OpTable* op_table, const char* text, const char* end);

// When p opens a string literal: sets id, quote_char and is_triple and
// returns the first byte of its body. Otherwise marks state as an error
// token and returns nullptr.
const char* FindStringState(const char* p, const char* end, TokState* state);

// Scans a string body from begin; returns where the token ends.
const char* ConsumeString(TokState* state, const SrcBuffer* buf, const char* begin);

// The code point of the UTF-8 sequence at p; 0 when it is not complete.
uint32_t GetFirstCodeUnit(const char* p, const char* end);

// Display text of a token id, or nullptr.
const char* GetStringForTokenId(const OpTable* op_table, int32_t id);

// Bytes the tokenizer steps over for the character whose first byte is c.
inline int CharWidth(unsigned char c) {
  if (c < 0x80) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  if (c < 0xF8) return 4;
  return 3;
}

}  // namespace parsetools
