// The token table of the blob being written: each distinct piece of text
// once, numbered in the order first met. The pieces are copied into one
// byte buffer and found again through an open-addressing index, so that a
// piece costs a hash and a compare: no object, dict entry or integer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace zorezive::nestrecord {

// Short byte runs read and compared a word at a time: fixed-size loads,
// which compile to single moves where a call to memcpy or memcmp of a
// variable size would cost more than the pieces' bytes.
namespace bytewords {

inline uint64_t Load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline uint32_t Load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline uint16_t Load16(const char* p) {
  uint16_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The n bytes at p as two words that together cover them (overlapping
// when n is not a multiple of the word size); n at most 16.
struct Cover {
  uint64_t first;
  uint64_t last;
};

inline Cover CoverOf(const char* p, size_t n) {
  if (n >= 8) return {Load64(p), Load64(p + n - 8)};
  if (n >= 4) return {Load32(p), Load32(p + n - 4)};
  if (n >= 2) return {Load16(p), Load16(p + n - 2)};
  return {n == 1 ? static_cast<unsigned char>(*p) : 0u, 0};
}

// Whether the n bytes at a and at b are the same.
inline bool Same(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  const Cover x = CoverOf(a, n);
  const Cover y = CoverOf(b, n);
  return x.first == y.first && x.last == y.last;
}

// Copies n bytes from `from` to `to` (not overlapping).
inline void Copy(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    const uint64_t first = Load64(from), last = Load64(from + n - 8);
    std::memcpy(to, &first, 8);
    std::memcpy(to + n - 8, &last, 8);
  } else if (n >= 4) {
    const uint32_t first = Load32(from), last = Load32(from + n - 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + n - 4, &last, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace bytewords

class TokenTable {
 public:
  // The index of the piece, entering it with the next index when new; -1
  // for a new piece when the table already holds `limit` tokens.
  int32_t IndexOf(std::string_view piece, size_t limit) {
    // One-byte pieces (every separator is one) are looked up directly.
    if (piece.size() == 1) {
      int32_t& known = by_byte_[static_cast<unsigned char>(piece[0])];
      if (known < 0) known = Enter(piece, limit);
      return known;
    }
    return Enter(piece, limit);
  }

  size_t size() const { return count_; }
  std::string_view operator[](size_t i) const { return Text(tokens_[i]); }

  // The bytes the tokens take in a blob: their count, then the length and
  // bytes of each.
  size_t EncodedSize() const { return EncodedIntSize(count_) + encoded_tokens_; }

  // Empty again; the memory stays for the next blob. Only the slots in use
  // are reset, so a blob's clear costs its own tokens, not the largest one's.
  void Clear() {
    for (size_t i = 0; i < count_; ++i) {
      const Token& token = tokens_[i];
      slots_[token.slot] = -1;
      if (token.size == 1) by_byte_[static_cast<unsigned char>(bytes_[token.offset])] = -1;
    }
    count_ = 0;
    bytes_used_ = 0;
    encoded_tokens_ = 0;
  }

  // The bytes of an integer's encoded form: below 128 one, else one per six
  // bits.
  static size_t EncodedIntSize(uint64_t value) {
    if (value < 128) return 1;
    size_t n = 1;
    for (value >>= 6; value != 0; value >>= 6) ++n;
    return n;
  }

 private:
  struct Token {
    size_t offset;  // in bytes_
    size_t size;
    uint64_t hash;
    size_t slot;    // its place in slots_
  };

  int32_t Enter(std::string_view piece, size_t limit) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    const uint64_t hash = Hash(piece);
    const size_t mask = slots_.size() - 1;
    for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
      const int32_t index = slots_[slot];
      if (index < 0) {
        if (count_ >= limit) return -1;
        return Add(piece, hash, slot);
      }
      const Token& token = tokens_[static_cast<size_t>(index)];
      if (token.hash == hash && token.size == piece.size() &&
          bytewords::Same(bytes_.data() + token.offset, piece.data(), piece.size())) {
        return index;
      }
    }
  }

  int32_t Add(std::string_view piece, uint64_t hash, size_t slot) {
    const size_t offset = bytes_used_;
    if (count_ == tokens_.size() || bytes_.size() - offset < piece.size()) MakeRoom(piece.size());
    const auto fresh = static_cast<int32_t>(count_);
    tokens_[count_++] = {offset, piece.size(), hash, slot};
    bytewords::Copy(bytes_.data() + offset, piece.data(), piece.size());
    bytes_used_ = offset + piece.size();
    encoded_tokens_ += EncodedIntSize(piece.size()) + piece.size();
    slots_[slot] = fresh;
    return fresh;
  }

  std::string_view Text(const Token& token) const { return {bytes_.data() + token.offset, token.size}; }

  // Eight bytes at a time, each word mixed in by multiplication, then
  // mixed again so that the low bits used for the slot depend on every byte.
  // A piece of up to sixteen bytes is read as the two words that cover it.
  static uint64_t Hash(std::string_view piece) {
    const char* const data = piece.data();
    const size_t n = piece.size();
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    size_t i = 0;
    for (; n - i > 16; i += 8) {
      h = (h ^ bytewords::Load64(data + i)) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    const bytewords::Cover rest = bytewords::CoverOf(data + i, n - i);
    h = (h ^ rest.first) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
    h = (h ^ rest.last) * 0x94d049bb133111ebull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 32);
  }

  // Room for one more token of `size` bytes. The buffers only grow and keep
  // their length, so that a token is stored without a check or a zero fill
  // of its own.
  [[gnu::noinline]] void MakeRoom(size_t size) {
    if (count_ == tokens_.size()) tokens_.resize(std::max<size_t>(2 * tokens_.size(), 64));
    if (bytes_.size() - bytes_used_ < size) bytes_.resize(std::max(2 * bytes_.size(), bytes_used_ + size + 256));
  }

  [[gnu::noinline]] void Grow() {
    std::vector<int32_t> slots(slots_.empty() ? 64 : 2 * slots_.size(), -1);
    const size_t mask = slots.size() - 1;
    for (size_t i = 0; i < count_; ++i) {
      size_t slot = static_cast<size_t>(tokens_[i].hash) & mask;
      while (slots[slot] >= 0) slot = (slot + 1) & mask;
      slots[slot] = static_cast<int32_t>(i);
      tokens_[i].slot = slot;
    }
    slots_.swap(slots);
  }

  std::vector<char> bytes_;  // the tokens' bytes in its first bytes_used_
  size_t bytes_used_ = 0;
  std::vector<Token> tokens_;  // the tokens in its first count_
  size_t count_ = 0;
  std::vector<int32_t> slots_;  // token index, or -1 for a free slot
  std::array<int32_t, 256> by_byte_ = MakeEmptyByBytes();  // the index of each one-byte token, or -1
  size_t encoded_tokens_ = 0;  // the length and bytes of every token, encoded

  static constexpr std::array<int32_t, 256> MakeEmptyByBytes() {
    std::array<int32_t, 256> empty{};
    for (int32_t& index : empty) index = -1;
    return empty;
  }
};

}  // namespace zorezive::nestrecord
