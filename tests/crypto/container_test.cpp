// The encrypted file container: layout at the frame boundaries, round trips, every tampering,
// temporary files, and a full disk for real.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "crypto/container.hpp"
#include "crypto/scratch.hpp"

namespace velunor::crypto {
namespace {
namespace fs = std::filesystem;
using test::pattern;
using test::read_file;
using test::Scratch;
using test::write_file;

// Fills the key with seed, seed + 7, seed + 14 and so on, wrapped to a byte: seed 1 gives 1, 8,
// 15. Keys of two different seeds differ at every index.
Key make_key(std::uint8_t seed) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

const Key KEY = make_key(1);

std::uint32_t be32(const std::string& s, std::size_t at) {
  // char may be signed, so each byte passes through uint8_t first; a byte such as 0xFF would
  // otherwise widen with its upper bits set. The bytes 00 10 00 10 give 1048592. The caller makes
  // sure that four bytes exist from `at` on.
  return (std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24) | (std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(s[at + 3])};
}

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  // The shifts run 24, 16, 8, 0, so the highest byte lands first, matching be32.
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Offsets of the frames' length fields, walking the file as the layout describes it.
std::vector<std::size_t> frame_offsets(const std::string& file) {
  std::vector<std::size_t> out;
  std::size_t at = PREFIX_SIZE + SALT_SIZE;
  while (at + 4 <= file.size()) {
    out.push_back(at);
    // A length field counts the bytes after itself, hence the extra 4 for the field.
    at += 4 + be32(file, at);
  }
  // Fails when the last length points past the end or when one to three bytes are left over, so
  // callers pass whole containers and damage them afterwards.
  EXPECT_EQ(at, file.size());
  return out;
}

std::vector<std::uint32_t> frame_lengths(const std::string& file) {
  std::vector<std::uint32_t> out;
  for (std::size_t at : frame_offsets(file)) out.push_back(be32(file, at));
  return out;
}

FileHeader header_for(const std::string& data, std::string rel = "DCIM/a.jpg") {
  return FileHeader{"bilder", std::move(rel), data.size()};
}

model::Result<void> store_from_file(const Scratch& dir, const std::string& data, const fs::path& dest) {
  // The plaintext goes through a real file so that the FileReader overload of encrypt_to_file
  // runs; the tests call the in-memory overload directly. A second call in the same directory
  // replaces the previous source.
  write_file(dir / "quelle", data);
  auto src = FileReader::open(dir / "quelle");
  EXPECT_TRUE(src);
  return encrypt_to_file(KEY, header_for(data), *src, dest);
}

// Decrypts into memory and keeps the text or the error; the header is discarded, so tests that
// care about it call decrypt_file or read_header.
model::Result<std::string> read_all(const fs::path& path, const Key& key = KEY) {
  std::string out;
  auto h = decrypt_file(key, path, out);
  if (!h) return std::unexpected(h.error());
  return out;
}

TEST(Container, header_is_compact_json_in_field_order) {
  // Quotes are escaped while the umlaut stays as raw UTF-8. The size is written as given and has
  // nothing to do with the length of the path.
  EXPECT_EQ(header_json(FileHeader{"bilder", "DCIM/Ä \"x\".jpg", 5}),
            "{\"kind\":\"bilder\",\"rel\":\"DCIM/Ä \\\"x\\\".jpg\",\"size\":5}");
  // A lone 0xFF is not valid UTF-8; it comes out as the replacement character, bytes EF BF BD, so
  // the header remains valid JSON.
  EXPECT_EQ(header_json(FileHeader{"apps", "a\xff", 0}), "{\"kind\":\"apps\",\"rel\":\"a\xef\xbf\xbd\",\"size\":0}");
}

TEST(Container, header_reader_takes_any_order_and_needs_all_three) {
  struct Case {
    const char* json;
    std::optional<FileHeader> want;
  };
  // The largest 64-bit value is accepted and one more is refused instead of wrapping to 0.
  // Negative, fractional and quoted sizes are refused rather than converted, while an unknown
  // field is skipped.
  const Case cases[] = {
      {R"({"size":7,"rel":"x","kind":"musik"})", FileHeader{"musik", "x", 7}},
      {R"({"kind":"musik","rel":"x","size":18446744073709551615,"extra":[1]})",
       FileHeader{"musik", "x", 18446744073709551615ull}},
      {R"({"kind":"musik","rel":"x"})", std::nullopt},
      {R"({"kind":"musik","size":1})", std::nullopt},
      {R"({"rel":"x","size":1})", std::nullopt},
      {R"({"kind":"musik","rel":"x","size":-1})", std::nullopt},
      {R"({"kind":"musik","rel":"x","size":1.5})", std::nullopt},
      {R"({"kind":"musik","rel":"x","size":"1"})", std::nullopt},
      {R"({"kind":"musik","rel":"x","size":18446744073709551616})", std::nullopt},
      {R"({"kind":1,"rel":"x","size":1})", std::nullopt},
      {R"({"kind":"musik","rel":null,"size":1})", std::nullopt},
      {R"(["kind","rel","size"])", std::nullopt},
      {R"({"kind":"musik","rel":"x","size":1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_header(c.json), c.want) << c.json;
  // Deep nesting neither overflows the stack nor passes for a header.
  EXPECT_EQ(parse_header(std::string(100000, '[') + std::string(100000, ']')), std::nullopt);
  // Here the nesting sits in a field that is ignored, so it has to be skipped and the three wanted
  // fields behind it still found.
  EXPECT_EQ(parse_header("{\"a\":" + std::string(100000, '[') + std::string(100000, ']') +
                         ",\"kind\":\"k\",\"rel\":\"r\",\"size\":1}"),
            (FileHeader{"k", "r", 1}));
}

TEST(Container, frames_at_the_boundaries) {
  Scratch dir;
  struct Case {
    std::size_t size;
    // Expected length fields of the data frames alone; the header and final frames are added in
    // the loop.
    std::vector<std::uint32_t> data_frames;
  };
  // A length is the chunk's plaintext plus a 16-byte tag: 1 byte gives 17, a full CHUNK gives
  // MAX_FRAME, and one byte more opens a second frame of 17. Empty data has no data frame, and an
  // exact multiple of CHUNK is not followed by an empty one.
  const Case cases[] = {
      {0, {}},
      {1, {17}},
      {CHUNK - 1, {static_cast<std::uint32_t>(MAX_FRAME - 1)}},
      {CHUNK, {static_cast<std::uint32_t>(MAX_FRAME)}},
      {CHUNK + 1, {static_cast<std::uint32_t>(MAX_FRAME), 17}},
      {2 * CHUNK, {static_cast<std::uint32_t>(MAX_FRAME), static_cast<std::uint32_t>(MAX_FRAME)}},
  };
  for (const auto& c : cases) {
    const std::string data = pattern(c.size, static_cast<unsigned>(c.size));
    // Both overloads have to produce the same frame layout for the same data.
    for (bool from_memory : {false, true}) {
      const fs::path dest = dir / "c.tvk";
      auto w = from_memory ? encrypt_to_file(KEY, header_for(data), data, dest) : store_from_file(dir, data, dest);
      ASSERT_TRUE(w) << w.error().text;
      const std::string file = read_file(dest);
      // The explicit length 8 is needed because the prefix ends in zero bytes, at which a plain C
      // string would stop.
      EXPECT_EQ(file.substr(0, 8), std::string("TUVIK\x01\x00\x00", 8));

      // The first frame carries the header JSON, again with 16 bytes of tag.
      std::vector<std::uint32_t> want = {static_cast<std::uint32_t>(header_json(header_for(data)).size() + 16)};
      want.insert(want.end(), c.data_frames.begin(), c.data_frames.end());
      want.push_back(16);  // the final frame: the tag alone
      EXPECT_EQ(frame_lengths(file), want) << c.size << (from_memory ? " memory" : " file");

      // The sink starts non-empty to show that decrypting appends to it instead of replacing its
      // content.
      std::string sink = "vorher";
      auto h = decrypt_file(KEY, dest, sink);
      ASSERT_TRUE(h) << h.error().text;
      EXPECT_EQ(*h, header_for(data));
      // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of data; the size
      // identifies the case.
      EXPECT_TRUE(sink == "vorher" + data) << c.size;

      auto out = FileWriter::create(dir / "wieder");
      ASSERT_TRUE(out);
      ASSERT_TRUE(decrypt_file(KEY, dest, *out));
      ASSERT_TRUE(out->close());
      EXPECT_TRUE(read_file(dir / "wieder") == data) << c.size;
    }
  }
}

// Beyond a few chunks, reading, the cipher and writing run on separate threads in groups of frames.
TEST(Container, large_items_stream_through_the_helper_threads) {
  Scratch dir;
  // Four exact chunks, one byte beyond them, and nine chunks with a short tail cover a last group
  // that is full, barely begun and partly filled.
  for (std::size_t size : {4 * CHUNK, 4 * CHUNK + 1, 9 * CHUNK + 3}) {
    const std::string data = pattern(size, 3);
    const fs::path dest = dir / "gross.tvk";
    ASSERT_TRUE(store_from_file(dir, data, dest));
    const std::string file = read_file(dest);
    const auto lengths = frame_lengths(file);
    const std::size_t full = size / CHUNK;
    // Header and final frame make 2, then come the full frames and perhaps a short one: 9 * CHUNK
    // + 3 gives 2 + 9 + 1 = 12.
    ASSERT_EQ(lengths.size(), 2 + full + (size % CHUNK ? 1 : 0)) << size;
    // Index 0 is the header frame, so full data frames occupy indices 1 to `full`.
    for (std::size_t i = 1; i <= full; ++i) EXPECT_EQ(lengths[i], MAX_FRAME) << size << " frame " << i;
    EXPECT_EQ(lengths.back(), 16u);

    EXPECT_TRUE(read_all(dest).value() == data) << size;
    auto out = FileWriter::create(dir / "wieder");
    ASSERT_TRUE(out);
    ASSERT_TRUE(decrypt_file(KEY, dest, *out));
    ASSERT_TRUE(out->close());
    EXPECT_TRUE(read_file(dir / "wieder") == data) << size;
  }
  // Damage in a later group still fails the whole item, and nothing reaches the memory sink.
  const std::string file = read_file(dir / "gross.tvk");
  // The file left by the loop's last round has nine full frames at indices 1 to 9, a short one at
  // 10 and the final frame at 11.
  const auto at = frame_offsets(file);
  std::string swapped = file;
  // Frames 5 and 6 are both full, so exchanging them with their 4-byte length fields keeps the
  // offsets valid. Both pieces come from the unmodified `file`, so the second replacement does not
  // read what the first one wrote.
  swapped.replace(at[5], MAX_FRAME + 4, file.substr(at[6], MAX_FRAME + 4));
  swapped.replace(at[6], MAX_FRAME + 4, file.substr(at[5], MAX_FRAME + 4));
  std::string flipped = file;
  // Offset 100 lies beyond the length field, inside the sealed bytes of the ninth full frame, so
  // the layout still parses and the tag check has to notice the change.
  flipped[at[9] + 100] ^= 1;
  for (const std::string& bad : {swapped, flipped, file.substr(0, file.size() - 1), file + "x"}) {
    write_file(dir / "schlecht.tvk", bad);
    std::string sink;
    auto r = decrypt_file(KEY, dir / "schlecht.tvk", sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, TEXT_DAMAGED);
    EXPECT_TRUE(sink.empty());
  }
}

TEST(Container, same_item_twice_gives_two_readable_containers) {
  Scratch dir;
  const std::string data = pattern(1000);
  ASSERT_TRUE(encrypt_to_file(KEY, header_for(data), data, dir / "a.tvk"));
  ASSERT_TRUE(encrypt_to_file(KEY, header_for(data), data, dir / "b.tvk"));
  // Key, header and data are equal; the containers still differ because each has its own salt,
  // from which its cipher is derived.
  EXPECT_NE(read_file(dir / "a.tvk"), read_file(dir / "b.tvk"));
  EXPECT_EQ(read_all(dir / "a.tvk").value(), data);
  EXPECT_EQ(read_all(dir / "b.tvk").value(), data);
}

// Data of three frames (two full, one short) so that frames can be swapped and cut.
TEST(Container, every_tampering_reads_as_damaged_and_yields_no_data) {
  Scratch dir;
  // The frames are header, full, full, a short one of 5 + 16 = 21 bytes, and final. With the
  // length field the short frame takes 25 bytes and the final one 20.
  const std::string data = pattern(2 * CHUNK + 5);
  const fs::path good = dir / "gut.tvk";
  ASSERT_TRUE(encrypt_to_file(KEY, header_for(data), data, good));
  const std::string file = read_file(good);
  const auto at = frame_offsets(file);
  ASSERT_EQ(at.size(), 5u);  // header, three data frames, final

  using Edit = std::function<std::string(std::string)>;
  struct Case {
    const char* what;
    Edit edit;
  };
  // The edits rely on that layout: the last 20 bytes are the whole final frame, at[i] + 4 is the
  // first sealed byte of frame i, and at[4] - 1 is the last tag byte of the short frame. Several
  // edits leave the lengths consistent, so that counter, final flag or tag must reveal them.
  const Case cases[] = {
      {"one byte cut from the end", [](std::string f) { f.pop_back(); return f; }},
      {"final frame removed", [](std::string f) { f.resize(f.size() - 20); return f; }},
      {"cut after a data frame", [&](std::string f) { f.resize(at[2]); return f; }},
      {"one byte appended", [](std::string f) { return f + '\0'; }},
      {"a whole frame appended", [](std::string f) { return f + f.substr(f.size() - 20); }},
      {"two data frames swapped",
       [&](std::string f) {
         // Frames 1 and 2 have equal length, so at[2] is still right after the first replacement;
         // the saved copy is needed because that replacement overwrites frame 1.
         const std::size_t len = at[2] - at[1];
         std::string first = f.substr(at[1], len);
         f.replace(at[1], len, f.substr(at[2], len));
         f.replace(at[2], len, first);
         return f;
       }},
      {"a data frame removed", [&](std::string f) { return f.erase(at[2], at[3] - at[2]); }},
      {"version byte 2", [](std::string f) { f[5] = 2; return f; }},
      {"magic changed", [](std::string f) { f[0] = 't'; return f; }},
      {"reserved byte set", [](std::string f) { f[7] = 1; return f; }},
      {"salt byte changed", [](std::string f) { f[20] ^= 1; return f; }},
      {"header frame byte changed", [&](std::string f) { f[at[0] + 10] ^= 1; return f; }},
      {"data frame byte changed", [&](std::string f) { f[at[3] + 4] ^= 0x80; return f; }},
      {"tag byte changed", [&](std::string f) { f[at[4] - 1] ^= 1; return f; }},
      {"length field 1048593", [&](std::string f) { put_be32(f, at[1], MAX_FRAME + 1); return f; }},
      {"length field 4 GiB", [&](std::string f) { put_be32(f, at[1], 0xFFFFFFFFu); return f; }},
      {"length field shortened", [&](std::string f) { put_be32(f, at[3], be32(f, at[3]) - 1); return f; }},
      {"final frame taken for a data frame", [&](std::string f) { return f.erase(at[1], at[4] - at[1]); }},
      {"fewer than 8 bytes", [](std::string f) { return f.substr(0, 7); }},
      {"salt cut short", [](std::string f) { return f.substr(0, 30); }},
      {"length field cut short", [&](std::string f) { return f.substr(0, at[0] + 2); }},
      {"empty file", [](std::string) { return std::string(); }},
  };
  for (const auto& c : cases) {
    const fs::path bad = dir / "schlecht.tvk";
    // The edit takes its string by value, so each case starts from the intact container.
    write_file(bad, c.edit(file));
    std::string sink = "vorher";
    auto r = decrypt_file(KEY, bad, sink);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, TEXT_DAMAGED) << c.what;
    EXPECT_EQ(sink, "vorher") << c.what;  // nothing of a damaged container reaches a memory sink
  }
}

TEST(Container, other_key_fails_at_the_header_frame) {
  Scratch dir;
  ASSERT_TRUE(encrypt_to_file(KEY, header_for("abc"), "abc", dir / "c.tvk"));
  // A wrong key gives the same text as damage, whichever of the three entry points is used: the
  // header frame is authenticated before anything is returned.
  const Key other = make_key(2);
  EXPECT_EQ(open_file(other, dir / "c.tvk").error().text, TEXT_DAMAGED);
  EXPECT_EQ(read_header(other, dir / "c.tvk").error().text, TEXT_DAMAGED);
  EXPECT_EQ(read_all(dir / "c.tvk", other).error().text, TEXT_DAMAGED);
}

TEST(Container, frames_from_another_container_fail) {
  Scratch dir;
  const std::string data = pattern(100);
  ASSERT_TRUE(encrypt_to_file(KEY, header_for(data), data, dir / "a.tvk"));
  ASSERT_TRUE(encrypt_to_file(KEY, header_for(data), data, dir / "b.tvk"));
  std::string a = read_file(dir / "a.tvk");
  const std::string b = read_file(dir / "b.tvk");
  // Equal data and headers give both files the same frame lengths, so the exchanged frame fits
  // exactly and the lengths cannot give it away.
  const auto fa = frame_offsets(a);
  const auto fb = frame_offsets(b);
  a.replace(fa[1], fa[2] - fa[1], b.substr(fb[1], fb[2] - fb[1]));  // same key, other file salt
  write_file(dir / "a.tvk", a);
  EXPECT_EQ(read_all(dir / "a.tvk").error().text, TEXT_DAMAGED);
}

TEST(Container, header_survives_a_cut_after_frame_zero_but_data_does_not) {
  Scratch dir;
  const std::string data = pattern(5000);
  ASSERT_TRUE(encrypt_to_file(KEY, header_for(data), data, dir / "c.tvk"));
  std::string file = read_file(dir / "c.tvk");
  // The cut falls where the first data frame would begin, leaving prefix, salt and the complete
  // header frame.
  file.resize(frame_offsets(file)[1]);
  write_file(dir / "c.tvk", file);
  // Opening checks the header frame alone, so success here says nothing about the data behind it;
  // the missing final frame shows up when everything is read.
  auto opened = open_file(KEY, dir / "c.tvk");
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(opened->header, header_for(data));
  EXPECT_EQ(read_header(KEY, dir / "c.tvk").value(), header_for(data));
  EXPECT_EQ(read_all(dir / "c.tvk").error().text, TEXT_DAMAGED);
}

TEST(Container, size_in_header_must_match_the_data) {
  Scratch dir;
  // Five bytes are stored with a stated size one too large, one too small, and zero. Writing
  // accepts the statement as given, and reading the item back finds the mismatch.
  for (std::uint64_t stated : {std::uint64_t{6}, std::uint64_t{4}, std::uint64_t{0}}) {
    ASSERT_TRUE(encrypt_to_file(KEY, FileHeader{"bilder", "x", stated}, "12345", dir / "c.tvk"));
    EXPECT_EQ(read_all(dir / "c.tvk").error().text, TEXT_DAMAGED) << stated;
  }
}

TEST(Container, missing_file_gives_the_system_message) {
  Scratch dir;
  // Taken from the standard library so that the expected text matches the system the test runs on.
  const std::string enoent = std::generic_category().message(ENOENT);
  EXPECT_EQ(read_all(dir / "fehlt.tvk").error().text, enoent);
  EXPECT_EQ(read_header(KEY, dir / "fehlt.tvk").error().text, enoent);
}

TEST(Container, read_frame_and_write_frame_meet) {
  Scratch dir;
  // A fixed salt gives a cipher without a container around it, so the frames can be written and
  // read on their own.
  auto cipher = sub_key(KEY, std::vector<std::uint8_t>(32, 9), FILE_LABEL);
  ASSERT_TRUE(cipher);
  {
    auto out = FileWriter::create(dir / "f");
    ASSERT_TRUE(out);
    // The arguments after the cipher are the frame's counter and whether it is the final one; both
    // enter the nonce.
    ASSERT_TRUE(write_frame(*out, *cipher, 0, false, std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_TRUE(write_frame(*out, *cipher, 1, false, std::vector<std::uint8_t>{4}));
    ASSERT_TRUE(out->close());
  }
  auto in = FileReader::open(dir / "f");
  ASSERT_TRUE(in);
  EXPECT_EQ(read_frame(*in, *cipher).value(), (Bytes{1, 2, 3}));
  // The second frame was sealed as counter 1, so reading it as frame 0 fails.
  EXPECT_EQ(read_frame(*in, *cipher).error().text, TEXT_DAMAGED);
  // Twelve bytes: three zeros, the counter as eight bytes with the highest first, then 1 for the
  // final frame or 0 otherwise. Counter 1 without the flag thus ends in 01 00.
  const Nonce n = frame_nonce(0x0102030405060708ull, true);
  EXPECT_EQ(hex(n), "000000010203040506070801");
  EXPECT_EQ(hex(frame_nonce(1, false)), "000000000000000000000100");
}

TEST(Container, temporary_file_is_removed_when_the_source_fails) {
  Scratch dir;
  fs::create_directories(dir / "ordner");
  auto src = FileReader::open(dir / "ordner");  // opens, but every read fails
  ASSERT_TRUE(src);
  // Opening a directory for reading succeeds on Linux, so the failure comes from the first read,
  // after writing the container has been set up.
  auto r = encrypt_to_file(KEY, FileHeader{"bilder", "x", 0}, *src, dir / "daten/c.tvk");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, std::generic_category().message(EISDIR));
  EXPECT_FALSE(fs::exists(dir / "daten/c.teil"));
  EXPECT_FALSE(fs::exists(dir / "daten/c.tvk"));
  EXPECT_TRUE(fs::is_directory(dir / "daten"));  // the parent is created first
}

// The files of `dir` whose names begin with `stem` and a dot and end in ".teil".
std::vector<fs::path> temp_files(const fs::path& dir, const std::string& stem) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // For the stem "c" this matches "c.x.teil" but not "c.tvk" or "c1.teil". The part between stem
    // and ending is left open, so the tests need not know it.
    if (name.starts_with(stem + ".") && name.ends_with(".teil")) out.push_back(e.path());
  }
  return out;
}

TEST(Container, failed_rename_leaves_the_temporary_file) {
  Scratch dir;
  // The destination is a directory with something in it, which a file cannot replace by renaming;
  // the failure therefore comes after the temporary file has been written.
  fs::create_directories(dir / "c.tvk/belegt");
  auto r = encrypt_to_file(KEY, header_for("abc"), "abc", dir / "c.tvk");
  ASSERT_FALSE(r);
  const auto left = temp_files(dir.path(), "c");
  ASSERT_EQ(left.size(), 1u);
  // What remains is a readable container, so the data is not lost when just the last step fails.
  EXPECT_EQ(read_header(KEY, left[0]).value(), header_for("abc"));
  // A name without extension gets one added.
  fs::create_directories(dir / "ohne/belegt");
  ASSERT_FALSE(encrypt_to_file(KEY, header_for("abc"), "abc", dir / "ohne"));
  EXPECT_EQ(temp_files(dir.path(), "ohne").size(), 1u);
}

TEST(Container, parent_that_is_a_file_gives_the_system_text) {
  Scratch dir;
  write_file(dir / "datei", "x");
  // The parent directory cannot be created because a regular file has its name. The exact text
  // depends on the system, so the test asks for the kind and for some text.
  auto r = encrypt_to_file(KEY, header_for("abc"), "abc", dir / "datei/c.tvk");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, model::ErrorKind::Other);
  EXPECT_FALSE(r.error().text.empty());
}

TEST(Container, restoring_into_a_full_disk_reports_it) {
  Scratch dir;
  const std::string data = pattern(CHUNK + 1);
  ASSERT_TRUE(encrypt_to_file(KEY, header_for(data), data, dir / "c.tvk"));
  // This Linux device opens normally and answers writes with ENOSPC, so no small disk is needed
  // here.
  auto out = FileWriter::create("/dev/full");
  ASSERT_TRUE(out);
  auto r = decrypt_file(KEY, dir / "c.tvk", *out);
  ASSERT_FALSE(r);
  // Restoring passes on the system's text, whereas storing into a full disk gives the German text
  // expected further below; the kind is NoSpace in both.
  EXPECT_EQ(r.error().text, std::generic_category().message(ENOSPC));
  EXPECT_EQ(r.error().kind, model::ErrorKind::NoSpace);
}

bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  // One write call carries the whole text because the kernel accepts an id map in a single write;
  // a short write counts as failure.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A mount namespace of our own: directly as root, else inside a user namespace.
bool private_mounts() {
  if (::unshare(CLONE_NEWNS) == 0) return true;
  // The ids are read before unshare: inside a new user namespace without a map, getuid and getgid
  // return the overflow id instead.
  const auto uid = std::to_string(::getuid());
  const auto gid = std::to_string(::getgid());
  // The order is required: an unprivileged process may write gid_map only after setgroups is
  // denied. Each map covers a single id, mapped to itself, so files keep their owner in the child.
  return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_proc("/proc/self/setgroups", "deny") &&
         write_proc("/proc/self/uid_map", uid + " " + uid + " 1") && write_proc("/proc/self/gid_map", gid + " " + gid + " 1");
}

// Runs `body` in a child process with its own mount namespace and a small tmpfs at `at`, and
// gives back what the child wrote into its pipe. Absent when no such namespace can be had.
std::optional<std::string> in_small_tmpfs(const fs::path& at, const std::function<std::string()>& body,
                                          const char* size = "size=256k") {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  // The namespace change happens in a child, so the test process keeps its own mounts and needs no
  // unmounting afterwards.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Stays in place when a step below fails; the parent turns it into an absent result, so a body
    // must not return this word itself.
    std::string out = "SKIP";
    // Making the mounts private comes first; on a shared root the tmpfs would otherwise propagate
    // to the parent's namespace as well.
    if (private_mounts() && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", at.c_str(), "tmpfs", 0, size) == 0) {
      // The child leaves through _exit, so a failed EXPECT in it would not be counted by the
      // parent. Bodies therefore describe their outcome in the returned string.
      out = body();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  // Reading ends when the last write end is closed, which is why the parent has closed its own.
  // Waiting for the child comes afterwards, so a report larger than the pipe holds cannot block
  // both sides.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got == "SKIP") return std::nullopt;
  return got;
}

TEST(Container, full_disk_while_writing_keeps_the_old_container) {
  Scratch dir;
  fs::create_directories(dir / "klein");
  auto got = in_small_tmpfs(dir / "klein", [&]() -> std::string {
    const fs::path dest = dir / "klein/daten/c.tvk";
    // The small first container fits into 256 KiB and is the one that must survive.
    if (!encrypt_to_file(KEY, header_for("alt"), "alt", dest)) return "old write failed";
    // One CHUNK is 1 MiB, four times the room of the tmpfs.
    const std::string big = pattern(CHUNK);
    auto r = encrypt_to_file(KEY, header_for(big), big, dest);
    std::string report = r ? "ok" : r.error().text;
    // The kind is looked at only after a failure, because a successful result has no error to
    // read.
    report += r || r.error().kind != model::ErrorKind::NoSpace ? "|other kind" : "|NoSpace";
    report += fs::exists(dir / "klein/daten/c.teil") ? "|teil left" : "|no teil";
    // The old content is still readable because a new container takes the destination's name only
    // once it is completely written.
    auto old = read_all(dest);
    report += "|" + (old ? *old : old.error().text);
    return report;
  });
  // An absent result means that the system forbids the namespace, not that the code failed, so the
  // test is skipped.
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*got, "Nicht genügend Speicher am ausgewählten Ziel|NoSpace|no teil|alt");
}

// With 6 MiB of room a large item's first group of frames fits and a later one, written on the
// helper thread, runs out: that failure must reach the caller in both directions.
TEST(Container, full_disk_on_the_helper_thread_is_reported) {
  Scratch dir;
  fs::create_directories(dir / "klein");
  const std::string big = pattern(12 * CHUNK, 5);
  // Written outside the tmpfs, so that the restore below has an intact source of 12 MiB and runs
  // out of room at its target alone.
  ASSERT_TRUE(encrypt_to_file(KEY, header_for(big), big, dir / "gross.tvk"));
  auto got = in_small_tmpfs(
      dir / "klein",
      [&]() -> std::string {
        std::string report;
        auto w = encrypt_to_file(KEY, header_for(big), big, dir / "klein/c.tvk");
        report += w ? "written" : w.error().text;
        report += fs::exists(dir / "klein/c.teil") || fs::exists(dir / "klein/c.tvk") ? "|file left" : "|nothing left";
        auto out = FileWriter::create(dir / "klein/wieder");
        if (!out) return "cannot create";
        // Restoring writes plain data straight into the given file, so this covers the other
        // direction, with decryption feeding the writer.
        auto r = decrypt_file(KEY, dir / "gross.tvk", *out);
        report += r ? "|restored" : "|" + r.error().text;
        report += !r && r.error().kind == model::ErrorKind::NoSpace ? "|NoSpace" : "|other kind";
        return report;
      },
      "size=6m");
  if (!got) GTEST_SKIP() << "no private mount namespace here";
  // Storing gives the German text and restoring the system's own; only the second kind is part of
  // the report.
  EXPECT_EQ(*got, "Nicht genügend Speicher am ausgewählten Ziel|nothing left|" +
                      std::generic_category().message(ENOSPC) + "|NoSpace");
}

}  // namespace
}  // namespace velunor::crypto
