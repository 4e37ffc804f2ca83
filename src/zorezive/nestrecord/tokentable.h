// The token table of the blob being written: each distinct piece of text
// once, numbered in the order first met. The pieces are copied into one
// byte buffer and found again through an open-addressing index, so that a
// piece costs a hash and a compare: no object, dict entry or integer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zorezive::nestrecord {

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

  size_t size() const { return tokens_.size(); }
  std::string_view operator[](size_t i) const { return Text(tokens_[i]); }

  // Empty again; the memory stays for the next blob. Only the slots in use
  // are reset, so a blob's clear costs its own tokens, not the largest one's.
  void Clear() {
    for (const Token& token : tokens_) {
      slots_[token.slot] = -1;
      if (token.size == 1) by_byte_[static_cast<unsigned char>(bytes_[token.offset])] = -1;
    }
    tokens_.clear();
    bytes_.clear();
  }

 private:
  struct Token {
    size_t offset;  // in bytes_
    size_t size;
    uint64_t hash;
    size_t slot;    // its place in slots_
  };

  int32_t Enter(std::string_view piece, size_t limit) {
    if (2 * (tokens_.size() + 1) > slots_.size()) Grow();
    const uint64_t hash = Hash(piece);
    const size_t mask = slots_.size() - 1;
    for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
      const int32_t index = slots_[slot];
      if (index < 0) {
        if (tokens_.size() >= limit) return -1;
        const auto fresh = static_cast<int32_t>(tokens_.size());
        tokens_.push_back({bytes_.size(), piece.size(), hash, slot});
        bytes_.append(piece);
        slots_[slot] = fresh;
        return fresh;
      }
      const Token& token = tokens_[static_cast<size_t>(index)];
      if (token.hash == hash && Text(token) == piece) return index;
    }
  }


  std::string_view Text(const Token& token) const { return {bytes_.data() + token.offset, token.size}; }

  // Eight bytes at a time, each word mixed in by multiplication, then
  // mixed again so that the low bits used for the slot depend on every byte.
  static uint64_t Hash(std::string_view piece) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ piece.size();
    size_t i = 0;
    for (; i + 8 <= piece.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, piece.data() + i, 8);
      h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    uint64_t tail = 0;
    if (i < piece.size()) std::memcpy(&tail, piece.data() + i, piece.size() - i);
    h = (h ^ tail) * 0x94d049bb133111ebull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 32);
  }

  void Grow() {
    std::vector<int32_t> slots(slots_.empty() ? 64 : 2 * slots_.size(), -1);
    const size_t mask = slots.size() - 1;
    for (size_t i = 0; i < tokens_.size(); ++i) {
      size_t slot = static_cast<size_t>(tokens_[i].hash) & mask;
      while (slots[slot] >= 0) slot = (slot + 1) & mask;
      slots[slot] = static_cast<int32_t>(i);
      tokens_[i].slot = slot;
    }
    slots_.swap(slots);
  }

  std::string bytes_;
  std::vector<Token> tokens_;
  std::vector<int32_t> slots_;  // token index, or -1 for a free slot
  std::array<int32_t, 256> by_byte_ = MakeEmptyByBytes();  // the index of each one-byte token, or -1

  static constexpr std::array<int32_t, 256> MakeEmptyByBytes() {
    std::array<int32_t, 256> empty{};
    for (int32_t& index : empty) index = -1;
    return empty;
  }
};

}  // namespace zorezive::nestrecord
