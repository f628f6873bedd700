#include "model/text_set.hpp"

#include <algorithm>
#include <bit>
#include <functional>

namespace velunor::model {

namespace {

std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

constexpr std::uint64_t LOW = 0xFFFFFFFFull;

}  // namespace

TextSet::TextSet(std::size_t expected) {
  ends_.reserve(expected);
  // At most half full: a probe then ends after about two slots.
  rehash(std::bit_ceil(std::max<std::size_t>(16, expected * 2)));
}

std::string_view TextSet::at(std::size_t index) const {
  const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(arena_).substr(begin, ends_[index] - begin);
}

std::size_t TextSet::find(std::string_view text, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash >> 32;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t s = slots_[i];
    if (s == 0 || ((s >> 32) == tag && at((s & LOW) - 1) == text)) return i;
  }
}

void TextSet::rehash(std::size_t slots) {
  slots_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t index = 0; index < ends_.size(); ++index) {
    const std::uint64_t hash = hash_of(at(index));
    std::size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = (hash >> 32) << 32 | (index + 1);
  }
}

void TextSet::insert(std::string_view text) {
  const std::uint64_t hash = hash_of(text);
  std::size_t i = find(text, hash);
  if (slots_[i] != 0) return;
  arena_.append(text);
  ends_.push_back(arena_.size());
  if (ends_.size() * 2 > slots_.size()) {
    rehash(slots_.size() * 2);
    return;
  }
  slots_[i] = (hash >> 32) << 32 | ends_.size();
}

bool TextSet::contains(std::string_view text) const { return slots_[find(text, hash_of(text))] != 0; }

}  // namespace velunor::model
