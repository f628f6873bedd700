/*
 * Fixes the exact text of a backup's manifest and what the reader accepts. The writer is compared
 * byte for byte, with and without encryption parameters, and once more against Python's JSON
 * module. A table then feeds the reader good and bad texts, and the last test goes through real
 * files, where a second write replaces the first. Text and file tests share one set of sample
 * parameters.
 */
#include "devices/folder/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::folder {
namespace {
using test::Scratch;
using test::read_file;
using test::write_file;

// Nothing is derived from these values, so they only need the right form. The 64 digits of the
// salt stand for 32 bytes.
crypto::EncryptionInfo sample_encryption() {
  return {"argon2id", std::string(64, 'a'), 65536, 3, 1, std::string(66, 'b')};
}

// Without encryption the key is left out entirely, not written as null, and no line break follows
// the last brace.
TEST(Manifest, writes_two_space_pretty_json_without_encryption_key) {
  const Manifest m{"Mein Backup „Ü“", "Pixel 7", 1700000000123, std::nullopt};
  EXPECT_EQ(manifest_to_json(m),
            "{\n"
            "  \"name\": \"Mein Backup „Ü“\",\n"
            "  \"device\": \"Pixel 7\",\n"
            "  \"created_ms\": 1700000000123\n"
            "}");
}

TEST(Manifest, writes_encryption_parameters_in_their_order) {
  const Manifest m{"b", "d", -5, sample_encryption()};
  EXPECT_EQ(manifest_to_json(m),
            "{\n"
            "  \"name\": \"b\",\n"
            "  \"device\": \"d\",\n"
            "  \"created_ms\": -5,\n"
            "  \"encryption\": {\n"
            "    \"kdf\": \"argon2id\",\n"
            "    \"salt\": \"" + std::string(64, 'a') + "\",\n"
            "    \"memory_kib\": 65536,\n"
            "    \"iterations\": 3,\n"
            "    \"lanes\": 1,\n"
            "    \"check\": \"" + std::string(66, 'b') + "\"\n"
            "  }\n"
            "}");
  // The comparison above fixes the text, this one shows that no field is lost or changed on the
  // way back, the negative time included.
  EXPECT_EQ(manifest_from_json(manifest_to_json(m)), m);
}

// The smallest encryption part the reader takes. It checks the fields and their types here, not
// whether a salt of one byte is of any use.
const std::string ENC = R"({"kdf":"argon2id","salt":"00","memory_kib":8,"iterations":1,"lanes":1,"check":"00"})";

struct ReadCase {
  std::string text;
  bool ok;
  bool encrypted = false;
};

TEST(Manifest, reader_accepts_or_refuses_by_table) {
  // Unknown keys, another order and times before 1970 are accepted, and a null encryption counts
  // as none. A key given twice is refused at any depth, even inside an unknown one.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit number holds, and 4294967296 is
  // 2^32, one more than fits into 32 bits. The byte 0xff makes the text invalid UTF-8.
  const ReadCase cases[] = {
      {R"({"name":"n","device":"d","created_ms":1})", true},
      {R"({"created_ms":1,"device":"d","name":"n","extra":[1,2]})", true},
      {R"({"name":"n","device":"d","created_ms":-86400000})", true},
      {R"({"name":"n","device":"d","created_ms":1,"encryption":null})", true, false},
      {R"({"name":"n","device":"d","created_ms":1,"encryption":)" + ENC + "}", true, true},
      {R"({"name":"n","device":"d"})", false},
      {R"({"name":"n","device":"d","created_ms":"1"})", false},
      {R"({"name":"n","device":"d","created_ms":1.5})", false},
      {R"({"name":"n","device":"d","created_ms":9223372036854775808})", false},
      {R"({"name":1,"device":"d","created_ms":1})", false},
      {R"({"name":"n","name":"m","device":"d","created_ms":1})", false},
      {R"({"name":"n","device":"d","created_ms":1,"x":{"a":1,"a":2}})", false},
      {R"({"name":"n","device":"d","created_ms":1,"encryption":{"kdf":"argon2id","kdf":"x","salt":"00","memory_kib":8,"iterations":1,"lanes":1,"check":"00"}})",
       false},
      {R"({"name":"n","device":"d","created_ms":1,"encryption":{"kdf":"argon2id","salt":"00","memory_kib":8,"iterations":1,"lanes":1}})",
       false},
      {R"({"name":"n","device":"d","created_ms":1,"encryption":{"kdf":"argon2id","salt":"00","memory_kib":-8,"iterations":1,"lanes":1,"check":"00"}})",
       false},
      {R"({"name":"n","device":"d","created_ms":1,"encryption":{"kdf":"argon2id","salt":"00","memory_kib":4294967296,"iterations":1,"lanes":1,"check":"00"}})",
       false},
      {R"({"name":"n","device":"d","created_ms":1,"encryption":"argon2id"})", false},
      {R"([{"name":"n","device":"d","created_ms":1}])", false},
      {R"({"name":"n","device":"d","created_ms":1)", false},
      {"{\"name\":\"\xff\",\"device\":\"d\",\"created_ms\":1}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto m = manifest_from_json(c.text);
    EXPECT_EQ(m.has_value(), c.ok) << c.text;
    // A refused text has no encryption to look at.
    if (m) {
      EXPECT_EQ(m->encryption.has_value(), c.encrypted) << c.text;
    }
  }
}

TEST(Manifest, independent_json_writer_produces_the_same_bytes) {
  Scratch s;
  // Quotes, a backslash, umlauts and a negative time are the places where two JSON writers could
  // differ. Python exits with 0 only if its own output equals the file.
  ASSERT_TRUE(write_manifest(s.path(), {"Reise „Süd“ \"1\"", "Gerät\\x", -3, sample_encryption()}));
  // Python's own reader and writer, with two-space indentation, must give back our exact bytes.
  const std::string cmd =
      "/usr/bin/python3 -c \"import json,sys; b=open(sys.argv[1],encoding='utf-8').read(); "
      "sys.exit(0 if json.dumps(json.loads(b), indent=2, ensure_ascii=False) == b else 1)\" '" +
      (s / "manifest.json").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(Manifest, file_round_trip_replaces_without_leftovers) {
  Scratch s;
  // A missing manifest and, at the end, an unreadable one both give an empty result.
  EXPECT_FALSE(read_manifest(s.path()));
  ASSERT_TRUE(write_manifest(s.path(), {"a", "b", 1, std::nullopt}));
  ASSERT_TRUE(write_manifest(s.path(), {"c", "d", 2, sample_encryption()}));
  // All the fields come from the second write, so nothing of the first manifest is kept or merged.
  EXPECT_EQ(read_manifest(s.path()), (Manifest{"c", "d", 2, sample_encryption()}));
  EXPECT_FALSE(std::filesystem::exists(s / "manifest.teil"));
  write_file(s / "manifest.json", "kaputt");
  EXPECT_FALSE(read_manifest(s.path()));
}

}  // namespace
}  // namespace velunor::devices::folder
