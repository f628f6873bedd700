/*
 * Puts a new size and digest into the property list that describes a backed-up file and returns it
 * in binary form. updated_entry runs the steps: read_plist scans the raw bytes, has libplist parse
 * them and turns XML's UID dictionaries into UIDs; set_size and set_digest_inline edit the tree;
 * replace_digest_objects follows the UIDs that set_digest_inline collected; write_binary
 * serialises the result. The scan has to precede parsing, and the UID conversion the digest steps,
 * because those tell a reference from a plain value by its node type.
 */
#include "devices/ios_write/manifest_entry.hpp"

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/utf8.hpp"

namespace velunor::devices::ios_write {
using model::Result;

namespace {

constexpr std::string_view TOO_BIG = "Manifest-Eintrag: zu groß oder zu tief verschachtelt";
constexpr std::string_view UNREADABLE = "Manifest-Eintrag: keine lesbare Eigenschaftsliste";

// --- limits before libplist ----------------------------------------------------------------

// Walks a binary list's object graph as libplist would unfold it: every reference counts its
// whole subtree again. Refuses cycles, references out of range and what exceeds the limits.
class BinaryScan {
 public:
  explicit BinaryScan(std::string_view d) : d_(reinterpret_cast<const std::uint8_t*>(d.data())), len_(d.size()) {}

  enum class Verdict : std::uint8_t { Ok, Damaged, TooBig };

  // Reads the 32-byte trailer, then walks from the top object. visit answers just yes or no;
  // too_big_ then tells an exceeded limit from a damaged structure. Good for one call, since
  // total_ is not reset.
  Verdict verdict() {
    if (len_ < 8 + 32) return Verdict::Damaged;
    const std::uint8_t* t = d_ + len_ - 32;
    off_size_ = t[6];
    ref_size_ = t[7];
    count_ = be(t + 8, 8);
    const std::uint64_t top = be(t + 16, 8);
    table_ = be(t + 24, 8);
    // be packs its bytes into 64 bits, so a wider field would lose its top bytes; a width of 0
    // would divide by zero further down.
    if (off_size_ < 1 || off_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return Verdict::Damaged;
    // Dividing the room instead of multiplying the count avoids an overflow. With 100 bytes, a
    // table at 60 and 2-byte offsets, 8 bytes are left before the trailer, so count_ may be at
    // most 4.
    if (table_ < 8 || table_ > len_ - 32 || count_ == 0 || count_ > (len_ - 32 - table_) / off_size_) {
      return Verdict::Damaged;
    }
    if (top >= count_) return Verdict::Damaged;
    nodes_.assign(count_, 0);
    height_.assign(count_, 0);
    state_.assign(count_, 0);
    if (visit(top, 1)) return Verdict::Ok;
    return too_big_ ? Verdict::TooBig : Verdict::Damaged;
  }

 private:
  static std::uint64_t be(const std::uint8_t* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }

  // state_ is 0 for an object not yet seen, 1 while it lies on the path from the top and 2 once
  // done. A finished object is not walked again: its stored node count is added and its height
  // tested at the new depth. The scan stays short while the total grows as in the unfolded tree:
  // five nested arrays, each naming the next ten times and the last a number ten times, come to
  // 111111 values and are refused.
  bool visit(std::uint64_t i, int depth) {
    // A leaf has height 1, hence the minus 1: an object of height 6 met again at depth 60 reaches
    // level 65 and is refused.
    if (state_[i] == 2) return deep_enough(depth + height_[i] - 1) && add(nodes_[i]);
    if (state_[i] == 1) return false;  // a cycle
    if (!deep_enough(depth)) return false;
    state_[i] = 1;
    const std::uint64_t o = be(d_ + table_ + i * off_size_, off_size_);
    if (o < 8 || o >= table_) return false;
    const std::uint8_t marker = d_[o];
    const unsigned type = marker >> 4;
    std::uint64_t n = marker & 0x0F, pos = o + 1;
    std::uint64_t refs = 0;
    const bool container = type == 0xA || type == 0xC || type == 0xD;
    const bool text = type == 0x5 || type == 0x6;
    // A low nibble of 15 means that the count follows as an integer object, whose own low nibble
    // gives its width as a power of two. Bytes 5F 10 14 are a string with width 1 and n = 20, and
    // pos ends on its first character.
    if ((container || text) && n == 0x0F) {
      if (pos >= table_ || (d_[pos] >> 4) != 0x1 || (d_[pos] & 0x0F) > 3) return false;
      const unsigned w = 1u << (d_[pos] & 0x0F);
      if (pos + 1 + w > table_) return false;
      n = be(d_ + pos + 1, w);
      pos += 1 + w;
    }
    if (container) {
      refs = type == 0xD ? 2 * n : n;
      // Testing n against table_ first also rules out a wrapped 2 * n. pos is at most table_ here,
      // so the subtraction cannot go below zero.
      if (n > table_ || refs > (table_ - pos) / ref_size_) return false;
    } else if (text && !clean_text(type, pos, n)) {
      return false;
    }
    const std::uint64_t before = total_;
    int height = 0;
    if (!add(1)) return false;
    for (std::uint64_t k = 0; k < refs; ++k) {
      const std::uint64_t r = be(d_ + pos + k * ref_size_, ref_size_);
      // The range test has to come first: visit uses r as an index without checking it.
      if (r >= count_ || !visit(r, depth + 1)) return false;
      height = std::max(height, height_[r]);
    }
    state_[i] = 2;
    nodes_[i] = total_ - before;
    height_[i] = height + 1;
    return true;
  }

  // libplist asserts on a string holding a NUL, and writes back wrongly one that is not valid
  // text: ASCII strings hold bytes 1 to 127, UTF-16 ones no zero unit and only paired surrogates.
  bool clean_text(unsigned type, std::uint64_t pos, std::uint64_t n) const {
    const std::uint64_t bytes = type == 0x5 ? n : 2 * n;
    if (n > table_ || bytes > table_ - pos) return false;
    if (type == 0x5) {
      for (std::uint64_t k = 0; k < n; ++k) {
        if (d_[pos + k] == 0 || d_[pos + k] > 0x7F) return false;
      }
      return true;
    }
    for (std::uint64_t k = 0; k < n; ++k) {
      const unsigned u = (d_[pos + 2 * k] << 8) | d_[pos + 2 * k + 1];
      if (u == 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
      if (u >= 0xD800 && u <= 0xDBFF) {
        // A high half needs its low half inside the same string, and ++k steps over it. D83D DE00
        // passes; D83D as the last unit does not.
        if (++k >= n) return false;
        const unsigned lo = (d_[pos + 2 * k] << 8) | d_[pos + 2 * k + 1];
        if (lo < 0xDC00 || lo > 0xDFFF) return false;
      }
    }
    return true;
  }

  // Cannot wrap: a total above MAX_NODES ends the scan, so both summands are at most 100000.
  bool add(std::uint64_t n) {
    total_ += n;
    too_big_ = total_ > MAX_NODES;
    return !too_big_;
  }
  // Like add, sets too_big_ afresh. The first failed test ends the scan, so the flag still
  // describes that failure when verdict reads it.
  bool deep_enough(int depth) {
    too_big_ = depth > MAX_DEPTH;
    return !too_big_;
  }

  const std::uint8_t* d_;
  std::size_t len_;
  unsigned off_size_ = 0, ref_size_ = 0;
  std::uint64_t count_ = 0, table_ = 0, total_ = 0;
  bool too_big_ = false;
  // The three tables are indexed by object number; nodes_ and height_ are valid once state_ is 2.
  std::vector<std::uint64_t> nodes_;
  std::vector<int> height_;
  std::vector<std::uint8_t> state_;
};

// Nesting of <dict> and <array> elements, and the number of elements. Over-counts rather than
// under-counts: a tag inside a comment counts too.
bool xml_small(std::string_view x) {
  int depth = 0;
  std::uint64_t elements = 0;
  for (std::size_t i = x.find('<'); i != std::string_view::npos; i = x.find('<', i + 1)) {
    const std::string_view rest = x.substr(i + 1);
    const bool closing = rest.starts_with('/');
    if (!closing && ++elements > MAX_NODES) return false;
    const std::string_view name = closing ? rest.substr(1) : rest;
    if (!name.starts_with("dict") && !name.starts_with("array")) continue;
    if (closing) {
      --depth;
      continue;
    }
    const auto gt = x.find('>', i);
    if (gt != std::string_view::npos && gt > 0 && x[gt - 1] == '/') continue;  // <dict/>
    if (++depth > MAX_DEPTH) return false;
  }
  return true;
}

// --- walking the tree ----------------------------------------------------------------------

template <class F>
void each_entry(plist_t dict, F&& f) {
  // f borrows both arguments: the key's bytes are freed as soon as it returns, and the value stays
  // the dictionary's. f must not replace entries of this dictionary while the iterator is in use.
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  if (!it) return;
  for (;;) {
    char* key = nullptr;
    plist_t val = nullptr;
    plist_dict_next_item(dict, it, &key, &val);
    if (!val) {
      std::free(key);
      break;
    }
    f(std::string_view(key ? key : ""), val);
    std::free(key);
  }
  std::free(it);
}

template <class F>
void each_element(plist_t array, F&& f) {
  const std::uint32_t n = plist_array_get_size(array);
  for (std::uint32_t i = 0; i < n; ++i) f(i, plist_array_get_item(array, i));
}

// {"CF$UID": integer} and nothing else: how XML writes a UID.
bool uid_dict(plist_t node, std::uint64_t& uid) {
  if (plist_get_node_type(node) != PLIST_DICT || plist_dict_get_size(node) != 1) return false;
  plist_t v = plist_dict_get_item(node, "CF$UID");
  if (!v || plist_get_node_type(v) != PLIST_UINT) return false;
  plist_get_uint_val(v, &uid);
  return true;
}

// Replaces children inside their container, so it cannot turn node itself into a UID; read_plist
// handles a root of that shape.
void convert_uids(plist_t node) {
  std::uint64_t uid = 0;
  if (plist_get_node_type(node) == PLIST_ARRAY) {
    each_element(node, [&](std::uint32_t i, plist_t v) {
      if (uid_dict(v, uid)) plist_array_set_item(node, plist_new_uid(uid), i);
      else convert_uids(v);
    });
  } else if (plist_get_node_type(node) == PLIST_DICT) {
    // Collected first and replaced after the walk, because setting an item frees the old value
    // while the iterator still stands in the dictionary.
    std::vector<std::pair<std::string, std::uint64_t>> found;
    each_entry(node, [&](std::string_view key, plist_t v) {
      if (uid_dict(v, uid)) found.emplace_back(key, uid);
      else convert_uids(v);
    });
    for (const auto& [key, n] : found) plist_dict_set_item(node, key.c_str(), plist_new_uid(n));
  }
}

// libplist takes any bytes into a string but writes only valid UTF-8 back correctly. Keys are
// read through the dictionary walk, which is safe once no NUL can be in them (checked before).
bool strings_valid(plist_t node) {
  bool ok = true;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t n = 0;
      const char* s = plist_get_string_ptr(node, &n);
      ok = s && std::memchr(s, 0, n) == nullptr && platform::is_valid_utf8(std::string_view(s, n));
      break;
    }
    case PLIST_ARRAY: each_element(node, [&](std::uint32_t, plist_t v) { ok = ok && strings_valid(v); }); break;
    case PLIST_DICT:
      each_entry(node, [&](std::string_view key, plist_t v) { ok = ok && platform::is_valid_utf8(key) && strings_valid(v); });
      break;
    default: break;
  }
  return ok;
}

// Makes a fresh node per use: the container that takes it owns and frees it, so one node cannot be
// put in two places.
plist_t data_value(std::span<const std::uint8_t> digest) {
  return plist_new_data(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Every UID in the tree, split into those that are a "Digest" entry and all others.
void collect_uids(plist_t node, bool is_digest, std::vector<plist_t>& digests, std::map<std::uint64_t, int>& others) {
  // is_digest holds just for the direct value of a "Digest" key, not for elements of an array
  // below it. The pointers put into digests are borrowed from the tree.
  switch (plist_get_node_type(node)) {
    case PLIST_UID:
      if (is_digest) {
        digests.push_back(node);
      } else {
        std::uint64_t n = 0;
        plist_get_uid_val(node, &n);
        ++others[n];
      }
      break;
    case PLIST_ARRAY:
      each_element(node, [&](std::uint32_t, plist_t v) { collect_uids(v, false, digests, others); });
      break;
    case PLIST_DICT:
      each_entry(node, [&](std::string_view key, plist_t v) { collect_uids(v, key == "Digest", digests, others); });
      break;
    default: break;
  }
}

// Puts the digest where the "Digest" UIDs point. An object that is "$null" or that something
// else refers to too is not overwritten: the digest goes into a new object and only the Digest
// references move there.
bool replace_digest_objects(plist_t root, const std::vector<std::uint64_t>& uids, std::span<const std::uint8_t> digest) {
  if (plist_get_node_type(root) != PLIST_DICT) return false;
  plist_t objects = plist_dict_get_item(root, "$objects");
  if (!objects || plist_get_node_type(objects) != PLIST_ARRAY) return false;
  // Taken before anything is appended, so a UID past the end cannot come to mean a new object.
  // With five objects, UID 9 is skipped and does not count as a change.
  const std::uint64_t len = plist_array_get_size(objects);
  std::vector<plist_t> digest_refs;
  std::map<std::uint64_t, int> others;
  collect_uids(root, false, digest_refs, others);
  // New objects and moved references first: replacing an object in place frees everything in it,
  // Digest references included.
  std::map<std::uint64_t, std::uint64_t> moved;
  std::vector<std::uint64_t> in_place;
  bool changed = false;
  for (std::uint64_t n : uids) {
    if (n >= len) continue;
    changed = true;
    // With five objects, UID 3 named by "Digest" alone is replaced in place. UID 0 gets the new
    // object 5 and moved[0] = 5; a second "Digest" entry with UID 0 shares that object.
    if (n != 0 && !others.contains(n)) {
      in_place.push_back(n);
    } else if (!moved.contains(n)) {
      plist_array_append_item(objects, data_value(digest));
      moved[n] = plist_array_get_size(objects) - 1;
    }
  }
  for (plist_t ref : digest_refs) {
    std::uint64_t v = 0;
    plist_get_uid_val(ref, &v);
    if (auto it = moved.find(v); it != moved.end()) plist_set_uid_val(ref, it->second);
  }
  for (std::uint64_t n : in_place) plist_array_set_item(objects, data_value(digest), static_cast<std::uint32_t>(n));
  return changed;
}

}  // namespace

Result<Plist> read_plist(std::string_view bytes) {
  const bool binary = bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist00", 8) == 0;
  // Tested first because the cap also bounds the tables that BinaryScan allocates and makes the
  // casts to 32 bits below lossless.
  if (bytes.size() > MAX_ENTRY_BYTES) return model::fail(std::string(TOO_BIG));
  if (binary) {
    const auto v = BinaryScan(bytes).verdict();
    if (v != BinaryScan::Verdict::Ok) return model::fail(std::string(v == BinaryScan::Verdict::TooBig ? TOO_BIG : UNREADABLE));
  } else if (bytes.find('\0') != std::string_view::npos) {
    return model::fail(std::string(UNREADABLE));  // no XML holds one; libplist would keep it in a string
  } else if (!xml_small(bytes)) {
    return model::fail(std::string(TOO_BIG));
  }
  plist_t raw = nullptr;
  if (binary) plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  else plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  if (!raw) return model::fail(std::string(UNREADABLE));
  // Owns the tree from here on, so the return below frees it.
  Plist out(raw);
  if (!strings_valid(raw)) return model::fail(std::string(UNREADABLE));
  // Binary lists have a UID type of their own, so a dictionary of that shape in one is left alone.
  if (!binary) {
    std::uint64_t uid = 0;
    // reset frees the tree that raw points to; the number has been copied out before.
    if (uid_dict(raw, uid)) out.reset(plist_new_uid(uid));
    else convert_uids(raw);
  }
  return out;
}

Result<std::string> write_binary(plist_t value) {
  char* out = nullptr;
  std::uint32_t len = 0;
  plist_to_bin(value, &out, &len);
  if (!out) return model::fail("Manifest-Eintrag lässt sich nicht schreiben");
  std::string bytes(out, len);
  plist_to_bin_free(out);
  // Never store what cannot be read again.
  plist_t back = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &back);
  if (!back) return model::fail("Manifest-Eintrag lässt sich nicht schreiben");
  plist_free(back);
  return bytes;
}

// Replaces first and then descends, so the walk meets the new number. |= evaluates its right side
// even after a hit, so the search goes on. The answer is true also when the old size was the same.
bool set_size(plist_t value, std::uint64_t size) {
  bool changed = false;
  if (plist_get_node_type(value) == PLIST_DICT) {
    if (plist_dict_get_item(value, "Size")) {
      plist_dict_set_item(value, "Size", plist_new_uint(size));  // keeps the entry's position
      changed = true;
    }
    each_entry(value, [&](std::string_view, plist_t v) { changed |= set_size(v, size); });
  } else if (plist_get_node_type(value) == PLIST_ARRAY) {
    each_element(value, [&](std::uint32_t, plist_t v) { changed |= set_size(v, size); });
  }
  return changed;
}

// uids receives the numbers in the order met, repeats included. The value of "Digest" is not
// searched further, as it has just been replaced or recorded.
bool set_digest_inline(plist_t value, std::span<const std::uint8_t> digest, std::vector<std::uint64_t>& uids) {
  bool changed = false;
  if (plist_get_node_type(value) == PLIST_DICT) {
    if (plist_t d = plist_dict_get_item(value, "Digest")) {
      if (plist_get_node_type(d) == PLIST_UID) {
        std::uint64_t n = 0;
        plist_get_uid_val(d, &n);
        uids.push_back(n);
      } else {
        plist_dict_set_item(value, "Digest", data_value(digest));
        changed = true;
      }
    }
    each_entry(value, [&](std::string_view key, plist_t v) {
      if (key != "Digest") changed |= set_digest_inline(v, digest, uids);
    });
  } else if (plist_get_node_type(value) == PLIST_ARRAY) {
    each_element(value, [&](std::uint32_t, plist_t v) { changed |= set_digest_inline(v, digest, uids); });
  }
  return changed;
}

Result<std::optional<std::string>> updated_entry(std::string_view bytes, std::uint64_t size,
                                                 std::span<const std::uint8_t> digest) {
  auto root = read_plist(bytes);
  if (!root) return std::unexpected(root.error());
  bool changed = set_size(root->get(), size);
  std::vector<std::uint64_t> uids;
  changed |= set_digest_inline(root->get(), digest, uids);
  if (!uids.empty()) changed |= replace_digest_objects(root->get(), uids, digest);
  // Reached with no "Size" in the list and no "Digest" that could be replaced, for instance when
  // its UID lies past the end of "$objects".
  if (!changed) return std::nullopt;
  auto out = write_binary(root->get());
  if (!out) return std::unexpected(out.error());
  return std::optional<std::string>(std::move(*out));
}

}  // namespace velunor::devices::ios_write
