// The container reader and its header frame. Three ways in, chosen by the first byte:
// 0: the rest is a container file as found on disk (damage of every kind);
// 1: the rest is the plaintext of an authentic header frame;
// 2: the rest scripts authentic frames (counter, last flag, length) in any order, so the reader's
//    rules on order, end and size are checked against an oracle, not just for crashes.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/container.hpp"

using namespace velunor;
using namespace velunor::crypto;

namespace {

const Key KEY = [] {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 31 + 5);
  return k;
}();

// The container under test lives in memory: on a disk, emptying and rewriting one file per input
// made the file system, not the reader, the cost of every run. A real name in a private folder
// of the memory disk, not /proc/self/fd: the reader follows no link in a container's place.
void remove_folder();

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string name =
        std::filesystem::exists("/dev/shm") ? "/dev/shm/velunor-fuzz-XXXXXX" : "/tmp/velunor-fuzz-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return std::filesystem::path(name);
  }();
  // Registered once the path exists, so that the removal runs before the path is destroyed.
  static const bool removed_at_exit = std::atexit(remove_folder) == 0;
  (void)removed_at_exit;
  return dir;
}

void remove_folder() {
  std::error_code ec;
  std::filesystem::remove_all(folder(), ec);
}

const std::filesystem::path& file_path() {
  static const std::filesystem::path p = folder() / "c.tvk";
  return p;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Frame {
  std::uint64_t counter;
  bool last;
  std::vector<std::uint8_t> plain;
};

// Writes prefix, salt and the frames as given, each sealed authentically.
void write_frames(const std::vector<Frame>& frames) {
  auto out = FileWriter::create(file_path());
  check(out.has_value());
  const std::vector<std::uint8_t> salt(SALT_SIZE, 0x5a);
  auto cipher = sub_key(KEY, salt, FILE_LABEL);
  check(out->write(PREFIX).has_value() && out->write(salt).has_value());
  for (const auto& f : frames) check(write_frame(*out, *cipher, f.counter, f.last, f.plain).has_value());
  check(out->close().has_value());
}

void raw_file(const std::uint8_t* data, std::size_t size) {
  auto out = FileWriter::create(file_path());
  check(out.has_value());
  check(out->write({data, size}).has_value() && out->close().has_value());
  std::string sink;
  (void)read_header(KEY, file_path());
  auto r = decrypt_file(KEY, file_path(), sink);
  if (!r) check(sink.empty());
}

void header_frame(const std::uint8_t* data, std::size_t size) {
  if (size > CHUNK) return;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_header(text);
  if (parsed) check(parse_header(header_json(*parsed)) == parsed);
  write_frames({{0, false, std::vector<std::uint8_t>(data, data + size)}, {1, true, {}}});
  auto h = read_header(KEY, file_path());
  check(h.has_value() == parsed.has_value());
  std::string sink;
  auto r = decrypt_file(KEY, file_path(), sink);
  check(r.has_value() == (parsed && parsed->size == 0));
  check(sink.empty());
}

void scripted(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const FileHeader header{"bilder", "a/b.jpg", data[0]};
  const std::string json = header_json(header);
  std::vector<Frame> frames;
  for (std::size_t i = 1; i + 1 < size && frames.size() < 64; i += 2) {
    Frame f{data[i], (data[i + 1] & 0x80) != 0, {}};
    if (frames.empty()) {
      f.plain.assign(json.begin(), json.end());
    } else {
      f.plain.assign(data[i + 1] & 0x7f, static_cast<std::uint8_t>(frames.size()));
    }
    frames.push_back(std::move(f));
  }
  write_frames(frames);

  // The reader's rules: counters 0, 1, 2, ... in order; the last flag on the final frame alone;
  // at least the header and the final frame; data frames adding up to the stated size.
  bool valid = frames.size() >= 2;
  std::uint64_t total = 0;
  std::string expected;
  for (std::size_t i = 0; i < frames.size() && valid; ++i) {
    const bool final = i + 1 == frames.size();
    valid = frames[i].counter == i && frames[i].last == final;
    if (i > 0 && !final) {
      total += frames[i].plain.size();
      expected.append(frames[i].plain.begin(), frames[i].plain.end());
    }
  }
  valid = valid && total == header.size;

  std::string sink;
  auto r = decrypt_file(KEY, file_path(), sink);
  check(r.has_value() == valid);
  if (r) {
    check(*r == header);
    check(sink == expected);
  } else {
    check(sink.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: raw_file(data + 1, size - 1); break;
    case 1: header_frame(data + 1, size - 1); break;
    default: scripted(data + 1, size - 1); break;
  }
  return 0;
}
