// The container against an independent implementation in Python (python3-cryptography), so the
// format is checked against its description rather than against our own reader.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdio>

#include "crypto/container.hpp"
#include "crypto/scratch.hpp"

namespace velunor::crypto {
namespace {
namespace fs = std::filesystem;

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the peer and gives its standard output; fails the test on a non-zero exit.
std::string run_peer(const std::string& args) {
  const std::string cmd = "/usr/bin/python3 " + quote(std::string(VELUNOR_TEST_DIR) + "/container_peer.py") + " " + args + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  return out;
}

std::string sha256_hex(const std::string& data) {
  std::array<std::uint8_t, 32> d{};
  ::SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return hex(d);
}

Key peer_key() {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA0 ^ i);
  return k;
}

TEST(Peer, python_reads_what_the_program_wrote) {
  test::Scratch dir;
  const Key key = peer_key();
  struct Case {
    std::size_t size;
    int frames;
  };
  for (const Case c : {Case{0, 0}, Case{CHUNK, 1}, Case{2 * CHUNK + 17, 3}}) {
    const std::string data = test::pattern(c.size, 7);
    test::write_file(dir / "quelle", data);
    auto src = FileReader::open(dir / "quelle");
    ASSERT_TRUE(src);
    const FileHeader header{"musik", "Alben/Für Elise.mp3", data.size()};
    ASSERT_TRUE(encrypt_to_file(key, header, *src, dir / "c.tvk"));
    const std::string got = run_peer("read " + hex(key) + " " + quote((dir / "c.tvk").string()));
    EXPECT_EQ(got, header_json(header) + "\n" + sha256_hex(data) + "\n" + std::to_string(c.frames) + "\n") << c.size;
  }
}

TEST(Peer, program_reads_what_python_wrote) {
  test::Scratch dir;
  const Key key = peer_key();
  const std::string data = test::pattern(CHUNK + 3, 9);
  test::write_file(dir / "quelle", data);
  run_peer("write " + hex(key) + " " + quote((dir / "p.tvk").string()) + " dokumente " + quote("Briefe/Ä.txt") + " " +
           quote((dir / "quelle").string()));
  std::string out;
  auto h = decrypt_file(key, dir / "p.tvk", out);
  ASSERT_TRUE(h) << h.error().text;
  EXPECT_EQ(*h, (FileHeader{"dokumente", "Briefe/Ä.txt", data.size()}));
  EXPECT_TRUE(out == data);
}

}  // namespace
}  // namespace velunor::crypto
