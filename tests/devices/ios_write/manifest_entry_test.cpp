// The manifest entry's property list: size and digest set at every place the archive keeps
// them, XML UIDs, and lists that libplist must not be given.
#include "devices/ios_write/manifest_entry.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "backup_fixture.hpp"

namespace velunor::devices::ios_write {
namespace {

using test::ios::DigestForm;
using test::ios::Form;
using test::ios::manifest_entry;

// Differs from the twenty 0x11 bytes manifest_entry stores as the old digest, so a check can tell
// a replaced digest from a kept one.
const std::array<std::uint8_t, 20> DIGEST{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
const std::string DIGEST_BYTES(DIGEST.begin(), DIGEST.end());

// A missing or wrongly typed node records a failure under the key's name but lets the test run on;
// a missing one then yields 0.
std::uint64_t uint_at(plist_t dict, const char* key) {
  std::uint64_t v = 0;
  plist_t n = plist_dict_get_item(dict, key);
  EXPECT_TRUE(n && plist_get_node_type(n) == PLIST_UINT) << key;
  if (n) plist_get_uint_val(n, &v);
  return v;
}

std::uint64_t uid_at(plist_t dict, const char* key) {
  std::uint64_t v = 0;
  plist_t n = plist_dict_get_item(dict, key);
  EXPECT_TRUE(n && plist_get_node_type(n) == PLIST_UID) << key;
  if (n) plist_get_uid_val(n, &v);
  return v;
}

// A node of another type gives a marker text that can't equal a digest, so the caller's comparison
// fails and shows why. libplist hands out an allocated copy, which is freed here.
std::string data_of(plist_t n) {
  if (!n || plist_get_node_type(n) != PLIST_DATA) return "<no data>";
  char* p = nullptr;
  std::uint64_t len = 0;
  plist_get_data_val(n, &p, &len);
  std::string out(p, len);
  std::free(p);
  return out;
}

std::string string_of(plist_t n) {
  if (!n || plist_get_node_type(n) != PLIST_STRING) return "<no string>";
  char* p = nullptr;
  plist_get_string_val(n, &p);
  std::string out(p);
  std::free(p);
  return out;
}

// Owns the parsed tree. The accessors return nodes that still belong to root, so they must not be
// freed or used after the Archive is gone. file() relies on the described file being object 1, as
// manifest_entry and the XML sample below lay it out.
struct Archive {
  Plist root;
  plist_t objects() const { return plist_dict_get_item(root.get(), "$objects"); }
  plist_t object(std::uint32_t i) const { return plist_array_get_item(objects(), i); }
  plist_t file() const { return object(1); }
};

// The header check applies to results from XML input too: updated_entry is expected to answer in
// the binary form whichever form it was given.
Archive reread(const std::string& bytes) {
  EXPECT_TRUE(bytes.starts_with("bplist00"));
  auto p = read_plist(bytes);
  EXPECT_TRUE(p) << p.error().text;
  return Archive{std::move(*p)};
}

TEST(ManifestEntry, size_and_digest_are_set_in_both_forms) {
  struct Case {
    DigestForm digest;
    Form form;
  } cases[] = {{DigestForm::Inline, Form::Binary}, {DigestForm::Inline, Form::Xml},
               {DigestForm::Uid, Form::Binary},    {DigestForm::Uid, Form::Xml}};
  for (const auto& c : cases) {
    // Tens give the digest form and units the list form: a failure traced as 21 is Uid (2) with
    // Xml (1).
    SCOPED_TRACE(static_cast<int>(c.digest) * 10 + static_cast<int>(c.form));
    auto out = updated_entry(manifest_entry(7, c.digest, c.form), 123456, DIGEST);
    ASSERT_TRUE(out) << out.error().text;
    // Two layers are checked: the outer one says the entry could be processed, the inner one that
    // something changed and new bytes exist.
    ASSERT_TRUE(*out);
    const Archive a = reread(**out);
    EXPECT_EQ(uint_at(a.file(), "Size"), 123456u);
    EXPECT_EQ(uint_at(plist_dict_get_item(a.file(), "Extra"), "Size"), 123456u);
    // Still the five objects manifest_entry wrote. A digest with an object of its own is updated
    // there, so nothing is appended.
    EXPECT_EQ(plist_array_get_size(a.objects()), 5u);
    if (c.digest == DigestForm::Inline) {
      EXPECT_EQ(data_of(plist_dict_get_item(a.file(), "Digest")), DIGEST_BYTES);
      EXPECT_EQ(data_of(a.object(4)), std::string(20, '\x11'));  // the unreferenced old object stays
    } else {
      // The reference stays at 4 and the data behind it changes, unlike the inline case, where the
      // data sits in the file dictionary itself.
      EXPECT_EQ(uid_at(a.file(), "Digest"), 4u);
      EXPECT_EQ(data_of(a.object(4)), DIGEST_BYTES);
    }
    // Entry order is kept.
    plist_dict_iter it = nullptr;
    // libplist allocates both the iterator and each key, so both are freed here. The values remain
    // part of the tree, and a null value marks the end.
    plist_dict_new_iter(a.file(), &it);
    std::vector<std::string> keys;
    for (;;) {
      char* k = nullptr;
      plist_t v = nullptr;
      plist_dict_next_item(a.file(), it, &k, &v);
      if (!v) break;
      keys.emplace_back(k);
      std::free(k);
    }
    std::free(it);
    EXPECT_EQ(keys, (std::vector<std::string>{"$class", "Size", "RelativePath", "Digest", "Mode", "Extra"}));
  }
}

TEST(ManifestEntry, nothing_to_change_gives_nothing) {
  // No "Size", no "Digest" anywhere.
  const std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>$objects</key><array>)"
      R"(<string>$null</string><dict><key>Mode</key><integer>1</integer></dict></array></dict></plist>)";
  // An unchanged entry is a success with an empty inner value, distinct from an error.
  auto out = updated_entry(xml, 1, DIGEST);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_FALSE(*out);
}

TEST(ManifestEntry, xml_uids_become_uids) {
  // As Apple's XML writer puts it: the digest is object 2 through {"CF$UID": 2}.
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>$archiver</key><string>NSKeyedArchiver</string>
	<key>$objects</key>
	<array>
		<string>$null</string>
		<dict>
			<key>Digest</key><dict><key>CF$UID</key><integer>2</integer></dict>
			<key>Size</key><integer>3</integer>
		</dict>
		<data>AAAA</data>
	</array>
	<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>
</dict>
</plist>)";
  auto out = updated_entry(xml, 99, DIGEST);
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_TRUE(*out);
  // The reference under "$top" lies outside "$objects" and has no part in the size or digest, yet
  // it must be converted as well; left as a dictionary it would fail uid_at.
  const Archive a = reread(**out);
  EXPECT_EQ(uid_at(a.file(), "Digest"), 2u);
  EXPECT_EQ(uid_at(plist_dict_get_item(a.root.get(), "$top"), "root"), 1u);
  EXPECT_EQ(data_of(a.object(2)), DIGEST_BYTES);
  EXPECT_EQ(uint_at(a.file(), "Size"), 99u);
}

TEST(ManifestEntry, a_null_or_shared_digest_object_is_not_overwritten) {
  // NullUid refers to object 0 and SharedUid to object 2, the path. Writing the digest into either
  // would damage what other references to that object mean, such as RelativePath.
  for (auto form : {DigestForm::NullUid, DigestForm::SharedUid}) {
    auto out = updated_entry(manifest_entry(7, form, Form::Binary, "Library/SMS/sms.db"), 10, DIGEST);
    ASSERT_TRUE(out) << out.error().text;
    ASSERT_TRUE(*out);
    const Archive a = reread(**out);
    EXPECT_EQ(string_of(a.object(0)), "$null");
    EXPECT_EQ(string_of(a.object(2)), "Library/SMS/sms.db");
    EXPECT_EQ(uid_at(a.file(), "RelativePath"), 2u);
    // manifest_entry makes objects 0 to 4, so the new digest is appended as object 5 and "Digest"
    // is redirected from 0 or 2 to 5.
    ASSERT_EQ(plist_array_get_size(a.objects()), 6u);
    EXPECT_EQ(uid_at(a.file(), "Digest"), 5u);
    EXPECT_EQ(data_of(a.object(5)), DIGEST_BYTES);
  }
}

TEST(ManifestEntry, a_digest_object_holding_another_digest_reference_is_replaced_last) {
  // The root's Digest points at object 1, whose own Digest is "$null": object 1 is replaced in
  // place, and the reference inside it must have moved before it is freed.
  plist_t root = plist_new_dict();
  plist_t objects = plist_new_array();
  plist_array_append_item(objects, plist_new_string("$null"));
  plist_t inner = plist_new_dict();
  plist_dict_set_item(inner, "Digest", plist_new_uid(0));
  plist_array_append_item(objects, inner);
  plist_dict_set_item(root, "$objects", objects);
  plist_dict_set_item(root, "Digest", plist_new_uid(1));
  auto bytes = write_binary(root);
  plist_free(root);
  ASSERT_TRUE(bytes);
  auto out = updated_entry(*bytes, 1, DIGEST);
  ASSERT_TRUE(out && *out);
  const Archive a = reread(**out);
  // The root's reference keeps its number, 1, because that object is replaced in place. The inner
  // reference to "$null" needs a fresh object, which lands at index 2 behind the original two, so
  // both end up holding the digest.
  EXPECT_EQ(uid_at(a.root.get(), "Digest"), 1u);
  EXPECT_EQ(data_of(a.object(1)), DIGEST_BYTES);
  EXPECT_EQ(data_of(a.object(2)), DIGEST_BYTES);
}

TEST(ManifestEntry, set_size_and_set_digest_inline_report_changes) {
  auto p = read_plist(manifest_entry(1, DigestForm::Uid, Form::Binary));
  ASSERT_TRUE(p);
  std::vector<std::uint64_t> uids;
  EXPECT_TRUE(set_size(p->get(), 5));
  // False because "Digest" is a reference here, not data: the call changes nothing inline and
  // instead collects the target's number, 4, in uids for the caller to handle.
  EXPECT_FALSE(set_digest_inline(p->get(), DIGEST, uids));
  EXPECT_EQ(uids, std::vector<std::uint64_t>{4});
  plist_t s = plist_new_string("x");
  // A bare string has no "Size" to set, so a node that is not a dictionary reports no change.
  EXPECT_FALSE(set_size(s, 1));
  plist_free(s);
}

// --- lists that are refused before libplist ---------------------------------------------------

// A binary list of the given objects (each already encoded), offsets of `width` bytes and
// references of one byte, object 0 at the top.
std::string bplist(const std::vector<std::string>& objects, int ref_size = 1) {
  std::string out = "bplist00";
  // Offsets count from the start of the list, header included, so object 0 is at 8.
  std::vector<std::size_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  const std::size_t table = out.size();
  for (auto o : offsets) {
    for (int k = 3; k >= 0; --k) out += static_cast<char>((o >> (8 * k)) & 0xFF);
  }
  // The trailer must be exactly 32 bytes at the very end: six zeros, the offset and reference
  // sizes, then three eight-byte numbers for object count, top object and offset table position.
  std::string trailer(6, '\0');
  trailer += static_cast<char>(4);
  trailer += static_cast<char>(ref_size);
  const auto be8 = [](std::uint64_t v) {
    std::string s;
    for (int k = 7; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    return s;
  };
  return out + trailer + be8(objects.size()) + be8(0) + be8(table);
}

// Most significant byte first, as binary lists require: ref(300, 2) gives 01 2C. Higher bytes that
// don't fit are dropped, so one byte only reaches object 255.
std::string ref(std::uint32_t r, int size) {
  std::string s;
  for (int k = size - 1; k >= 0; --k) s += static_cast<char>((r >> (8 * k)) & 0xFF);
  return s;
}

TEST(ManifestEntry, lists_libplist_cannot_take_are_refused) {
  const std::string too_big = "Manifest-Eintrag: zu groß oder zu tief verschachtelt";
  const std::string unreadable = "Manifest-Eintrag: keine lesbare Eigenschaftsliste";
  // Each array refers to the next one twice: 2^40 strings once unfolded, from 150 bytes.
  std::vector<std::string> bomb;
  // 0xA2 marks an array of two elements. Object 39 refers twice to object 40, the string, and each
  // step towards object 0 doubles the count.
  for (int i = 0; i < 40; ++i) bomb.push_back(std::string("\xA2") + ref(i + 1, 1) + ref(i + 1, 1));
  bomb.push_back("\x51x");
  // 100000 arrays, each holding the next.
  std::vector<std::string> deep;
  // Four-byte references are needed because the numbers run up to 100000.
  for (int i = 0; i < 100000; ++i) deep.push_back(std::string("\xA1") + ref(i + 1, 4));
  deep.push_back("\x51x");
  std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  // The tags are never closed, so the expected "too deep" text also requires the nesting limit to
  // act before the missing end tags are reported.
  for (int i = 0; i < 200000; ++i) xml += "<array>";
  // Object 0 holds object 1, which holds object 0 again. Following the references would never end,
  // and the expected answer is "unreadable", not "too deep".
  const std::string cycle = bplist({std::string("\xA1") + ref(1, 1), std::string("\xA1") + ref(0, 1)});
  // Samples with a NUL inside pass an explicit length, since building a std::string from the bare
  // literal would stop at the NUL. The literal after \x53 is split because the following "a" would
  // otherwise be read as another hex digit.
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"references unfolding exponentially", bplist(bomb), too_big},
      {"deep binary nesting", bplist(deep, 4), too_big},
      {"deep XML nesting", xml, too_big},
      {"a cycle", cycle, unreadable},
      {"larger than an entry can be", std::string(MAX_ENTRY_BYTES + 1, ' '), too_big},
      {"garbage", "not a property list", unreadable},
      {"an ASCII string holding a NUL", bplist({std::string("\x53" "a\0b", 4)}), unreadable},
      {"an ASCII string holding a non-ASCII byte", bplist({"\x52\xC3\xA4"}), unreadable},
      {"an XML list holding a NUL", std::string("<plist><string>a\0b</string></plist>", 36), unreadable},
      {"a truncated binary list", manifest_entry(1, DigestForm::Uid, Form::Binary).substr(0, 60), unreadable},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto r = read_plist(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.text) << c.what;
    // The right error alone is not enough: a reader that unfolds the shared references before
    // refusing them would exceed this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
  }
  // Below the limits the same shapes are read.
  std::vector<std::string> shallow(deep.end() - 20, deep.end());
  // The copied tail still refers to numbers around 100000. Its 19 arrays are renumbered to point
  // at 1 to 19, the last being the string, which leaves a valid short chain.
  for (std::uint32_t i = 0; i + 1 < shallow.size(); ++i) shallow[i] = std::string("\xA1") + ref(i + 1, 4);
  EXPECT_TRUE(read_plist(bplist(shallow, 4)));
  EXPECT_TRUE(read_plist("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><array/><dict/></array></plist>"));
}

}  // namespace
}  // namespace velunor::devices::ios_write
