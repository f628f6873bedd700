#pragma once
// The property list that Manifest.db keeps per backed-up file (column `file`): a keyed archive,
// stored binary or as XML, whose objects carry the file's "Size" and "Digest".
//
// Reading: a list is refused before it reaches libplist when it is larger than MAX_ENTRY_BYTES,
// nests deeper than MAX_DEPTH, or (binary) would unfold into more than MAX_NODES values: libplist
// copies an object for every reference to it, so a few hundred bytes can ask for gigabytes, and
// it recurses once per level, so deep nesting overflows the stack. Entries of real backups are
// a few hundred bytes, four levels deep. libplist's XML reader leaves {"CF$UID": n} as a
// dictionary; such dictionaries become UID values after parsing.
#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/error.hpp"

namespace velunor::devices::ios_write {

inline constexpr std::size_t MAX_ENTRY_BYTES = 1 << 20;
inline constexpr int MAX_DEPTH = 64;
inline constexpr std::uint64_t MAX_NODES = 100'000;

struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// XML or binary. Fails with "Manifest-Eintrag: " and the reason.
model::Result<Plist> read_plist(std::string_view bytes);

// The value as a binary property list.
model::Result<std::string> write_binary(plist_t value);

// Sets every "Size" entry of every dictionary at any depth to `size`; whether any was there.
bool set_size(plist_t value, std::uint64_t size);

// Replaces every "Digest" entry at any depth by a data value holding `digest`, except where the
// entry is a UID: its number is appended to `uids` and the entry left as it is. Whether anything
// was replaced.
bool set_digest_inline(plist_t value, std::span<const std::uint8_t> digest, std::vector<std::uint64_t>& uids);

// The entry `bytes` with its size and digest set to those of the file; absent when nothing in it
// changes. A digest that the archive keeps as a separate object is replaced in "$objects"; when
// that object is "$null" (UID 0) or is referenced from elsewhere too, the digest becomes a new
// object at the end and only the "Digest" references move to it.
model::Result<std::optional<std::string>> updated_entry(std::string_view bytes, std::uint64_t size,
                                                        std::span<const std::uint8_t> digest);

}  // namespace velunor::devices::ios_write
