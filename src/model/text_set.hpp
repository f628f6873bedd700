#pragma once
// A set of texts for membership tests over a million entries: the texts back to back in one
// buffer and an open-addressing table of their positions, instead of a node and an allocation
// per text. Used for the keys of what a target already holds. Up to 2^32 - 2 texts.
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
  std::size_t size() const { return ends_.size(); }

 private:
  std::string_view at(std::size_t index) const;
  // The slot that holds `text`, or the empty slot where it would go.
  std::size_t find(std::string_view text, std::uint64_t hash) const;
  void rehash(std::size_t slots);

  std::string arena_;               // every text, back to back
  std::vector<std::uint64_t> ends_;  // text i ends at ends_[i] and begins where text i - 1 ends
  // 0 for an empty slot, else the hash's upper 32 bits above the text's index + 1, so that most
  // slots of other texts are passed without looking at the text itself.
  std::vector<std::uint64_t> slots_;
};

}  // namespace velunor::model
