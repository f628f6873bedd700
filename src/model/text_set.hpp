#pragma once
// A set of texts for membership tests over a million entries: the texts back to back in one
// buffer and an open-addressing table of where they lie, instead of a node and an allocation per
// text. Used for the keys of what a target already holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::model {

class TextSet {
 public:
  // Room for `expected` texts without growing.
  explicit TextSet(std::size_t expected = 0);

  // Adds `text` unless it is there already.
  void insert(std::string_view text);
  bool contains(std::string_view text) const;
  std::size_t size() const { return size_; }

 private:
  // Where a text lies in the buffer, with part of its hash, so that a lookup passes the slots of
  // other texts without touching them and reaches its own text with one more access.
  struct Slot {
    std::uint32_t tag = 0;   // the hash's upper half
    std::uint32_t size = 0;  // the text's length
    std::uint64_t at = 0;    // where it begins in the buffer, plus one; 0 for an empty slot
  };

  std::string_view text_of(const Slot& s) const { return std::string_view(arena_).substr(s.at - 1, s.size); }
  // The slot that holds `text`, or the empty slot where it would go.
  std::size_t find(std::string_view text, std::uint64_t hash) const;
  void rehash(std::size_t slots);

  std::string arena_;  // every text, back to back
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace velunor::model
