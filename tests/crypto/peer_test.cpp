// The container against an independent implementation in Python (python3-cryptography), so the
// format is checked against its description rather than against our own reader.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <string>
#include <vector>

#include "crypto/container.hpp"
#include "crypto/scratch.hpp"
#include "support/python_peer.hpp"

namespace velunor::crypto {
namespace {
namespace fs = std::filesystem;

// Runs the peer and gives its standard output; fails the test on a non-zero exit.
std::string run_peer(const std::vector<std::string>& args) {
  return velunor::test::run_python(std::string(VELUNOR_TEST_DIR) + "/container_peer.py", args);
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
  // One byte and a few KiB are single writes; four chunks fill a whole group of frames, so the
  // final frame goes out with the next group; one more byte starts that group with data.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{5000, 1}, Case{CHUNK, 1}, Case{2 * CHUNK + 17, 3},
                       Case{4 * CHUNK, 4}, Case{4 * CHUNK + 1, 5}}) {
    const std::string data = test::pattern(c.size, 7);
    test::write_file(dir / "quelle", data);
    auto src = FileReader::open(dir / "quelle");
    ASSERT_TRUE(src);
    const FileHeader header{"musik", "Alben/Für Elise.mp3", data.size()};
    ASSERT_TRUE(encrypt_to_file(key, header, *src, dir / "c.tvk"));
    const std::string got = run_peer({"read", hex(key), (dir / "c.tvk").string()});
    EXPECT_EQ(got, header_json(header) + "\n" + sha256_hex(data) + "\n" + std::to_string(c.frames) + "\n") << c.size;
  }
}

TEST(Peer, program_reads_what_python_wrote) {
  test::Scratch dir;
  const Key key = peer_key();
  const std::string data = test::pattern(CHUNK + 3, 9);
  test::write_file(dir / "quelle", data);
  run_peer({"write", hex(key), (dir / "p.tvk").string(), "dokumente", "Briefe/Ä.txt", (dir / "quelle").string()});
  std::string out;
  auto h = decrypt_file(key, dir / "p.tvk", out);
  ASSERT_TRUE(h) << h.error().text;
  EXPECT_EQ(*h, (FileHeader{"dokumente", "Briefe/Ä.txt", data.size()}));
  EXPECT_TRUE(out == data);
}

}  // namespace
}  // namespace velunor::crypto
