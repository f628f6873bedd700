/*
 * Builds one text key per record from its normalized fields and uses the keys to leave out records
 * a target already holds. Records::without_existing picks the key function by record type and
 * hands it to kept, which gathers the keys of the existing records in a TextSet and copies the
 * records whose key is absent. Keys of the list itself never enter that set, so duplicates inside
 * it stay.
 */
#include "model/keys.hpp"


#include <fmt/format.h>

#include "model/text.hpp"
#include "model/text_set.hpp"

namespace velunor::model {
namespace {

// Milliseconds to seconds truncated toward zero, as C++ integer division does.
std::int64_t seconds(std::int64_t ms) { return ms / 1000; }

std::string folded(std::string_view text) { return lower(trim(text)); }

template <class T>
Records kept(const std::vector<T>& self, const Records& existing, std::string (*key)(const T&)) {
  // std::get throws std::bad_variant_access if `existing` holds another type; without_existing
  // compares the variant indices before it calls this.
  const auto& theirs = std::get<std::vector<T>>(existing.data);
  TextSet keys(theirs.size());
  for (const auto& r : theirs) keys.insert(key(r));
  // Marked first and copied into room of the exact size: growing the list of a million kept
  // records step by step cost more than keying them.
  std::vector<bool> keep(self.size());
  std::size_t kept_count = 0;
  for (std::size_t i = 0; i < self.size(); ++i) kept_count += keep[i] = !keys.contains(key(self[i]));
  std::vector<T> out;
  out.reserve(kept_count);
  for (std::size_t i = 0; i < self.size(); ++i)
    if (keep[i]) out.push_back(self[i]);
  return Records(std::move(out));
}

}  // namespace

std::string normalize_number(std::string_view text) {
  std::string digits;
  for (char ch : text)
    if (ch >= '0' && ch <= '9') digits.push_back(ch);
  // "+49 170 1234567" has 12 digits and loses the first 3, "0170 1234567" has 11 and loses 2; both
  // end as "701234567".
  if (digits.size() > 9) digits.erase(0, digits.size() - 9);
  return digits;
}

std::string contact_key(const Contact& c) {
  std::string best;
  bool first = true;
  for (const auto& p : c.phones) {
    std::string n = normalize_number(p);
    // Keeping the smallest number makes the key independent of the order of the phones. The flag
    // is needed because `best` starts empty and no string sorts before an empty one.
    if (first || n < best) best = std::move(n);
    first = false;
  }
  return fmt::format("{}|{}", folded(c.name), best);
}

std::string event_key(const Event& e) { return fmt::format("{}|{}", folded(e.title), seconds(e.start_ms)); }

std::string message_key(const Message& m) {
  return fmt::format("{}|{}|{}", normalize_number(m.address), seconds(m.date_ms), m.body.size());
}

std::string call_key(const CallEntry& c) {
  return fmt::format("{}|{}", normalize_number(c.number), seconds(c.date_ms));
}

Records Records::without_existing(const Records& existing) const {
  // Lists of different kinds have no keys in common, so the whole list is returned.
  if (existing.data.index() != data.index()) return *this;
  return std::visit(
      [&](const auto& self) -> Records {
        using T = typename std::decay_t<decltype(self)>::value_type;
        if constexpr (std::is_same_v<T, Contact>) return kept<T>(self, existing, contact_key);
        else if constexpr (std::is_same_v<T, Event>) return kept<T>(self, existing, event_key);
        else if constexpr (std::is_same_v<T, Message>) return kept<T>(self, existing, message_key);
        else return kept<T>(self, existing, call_key);
      },
      data);
}

}  // namespace velunor::model
