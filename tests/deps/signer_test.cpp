/*
 * Checks who signed a Windows program, and that a valid chain and an exact common name are both
 * required. The suite setup builds one unsigned program and derives signed, nested and altered
 * copies from it, using a test authority and a foreign one. The fixture tests then read these
 * shared files through file() and pass ca_ as the trusted authority, except where the system's own
 * authorities are meant. The final test leaves the fixture and feeds certificate bytes directly to
 * signer_common_name.
 */
#include "deps/signer.hpp"

#include <gtest/gtest.h>

#include "deps_fixtures.hpp"

namespace velunor::deps {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::read_file;
using test::write_file;

// Small Windows programs signed with certificates of a test authority and of a foreign one.
class SignerTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so the signing tools do not run
  // again for each test. Tests must leave the files unchanged because they share them.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const fs::path d = dir_->path();
    test::TestCa ca(d / "ca");
    test::TestCa foreign(d / "fremd", "Fremde CA");
    ca_ = ca.cert;
    // Has to exist before any signing, since the signed programs are derived from it.
    write_file(d / "plain.exe", test::tiny_pe());
    // Each row misses or meets the rule in one way: a longer name, a name with a prefix, the right
    // organisation under another common name, or the right subject from an authority that is not
    // trusted.
    struct Signer {
      std::string file;
      const test::TestCa* by;
      std::string subject;
    } signers[] = {
        {"apple.exe", &ca, "/C=US/O=Apple Inc./CN=Apple Inc."},
        {"fake.exe", &ca, "/O=Apple Inc. Fake/CN=Apple Inc. Fake"},
        {"not.exe", &ca, "/CN=Not Apple Inc."},
        {"org.exe", &ca, "/O=Apple Inc./CN=Evil Corp"},
        {"foreign.exe", &foreign, "/O=Apple Inc./CN=Apple Inc."},
    };
    for (const auto& s : signers) {
      const auto cert = test::code_signer(*s.by, fs::path(s.file).stem().string(), s.subject);
      test::sign_file(cert, d / "plain.exe", d / s.file);
    }
    // A forged primary signature with a valid foreign one nested below it, and the other way round.
    const auto forged = test::code_signer(foreign, "forged", "/O=Apple Inc./CN=Apple Inc.");
    const auto evil = test::code_signer(ca, "evil", "/CN=Evil Corp");
    test::sign_file(forged, d / "plain.exe", d / "forged.exe");
    // -nest adds a second signature below the existing one instead of replacing it, so the foreign
    // signature stays the primary one.
    test::sh(fmt::format("osslsigncode sign -nest -certs {} -key {} -in {} -out {}", test::q(evil.first),
                            test::q(evil.second), test::q(d / "forged.exe"), test::q(d / "forged-nest.exe")));
    test::sh(fmt::format("osslsigncode sign -nest -certs {} -key {} -in {} -out {}", test::q(forged.first),
                            test::q(forged.second), test::q(d / "apple.exe"), test::q(d / "apple-nest.exe")));
    // Signed, then one byte of the program changed.
    std::string bytes = read_file(d / "apple.exe");
    // This works only while offset 0x200 lies within the signed content and held a different byte
    // before.
    bytes[0x200] = '\x90';
    write_file(d / "tampered.exe", bytes);
  }
  static void TearDownTestSuite() { delete dir_; }

  static fs::path file(const std::string& name) { return dir_->path() / name; }

  // Owned by the suite hooks: null before setup, deleted after the last test, so file() may be
  // used only in between.
  static inline TempDir* dir_ = nullptr;
  static inline fs::path ca_;
};

TEST_F(SignerTest, accepts_only_a_valid_signature_of_exactly_the_publisher) {
  // The primary signature decides: forged-nest.exe fails even for the name of its valid nested
  // signer, while apple-nest.exe passes despite the foreign one below. Names must match in full
  // and in case, and a missing file is simply false.
  struct Case {
    std::string file;
    std::string publisher;
    bool want;
  } cases[] = {
      {"apple.exe", "Apple Inc.", true},
      {"apple.exe", "Apple", false},
      {"apple.exe", "apple inc.", false},
      {"apple.exe", "Google LLC", false},
      {"fake.exe", "Apple Inc.", false},
      {"not.exe", "Apple Inc.", false},
      {"org.exe", "Apple Inc.", false},
      {"foreign.exe", "Apple Inc.", false},
      {"tampered.exe", "Apple Inc.", false},
      {"forged-nest.exe", "Apple Inc.", false},
      {"forged-nest.exe", "Evil Corp", false},
      {"apple-nest.exe", "Apple Inc.", true},
      {"plain.exe", "Apple Inc.", false},
      {"fehlt.exe", "Apple Inc.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signed_by(file(c.file), c.publisher, ca_), c.want) << c.file << " / " << c.publisher;
  }
}

TEST_F(SignerTest, reports_the_signers_common_name) {
  EXPECT_EQ(valid_signer(file("apple.exe"), ca_), "Apple Inc.");
  EXPECT_EQ(valid_signer(file("org.exe"), ca_), "Evil Corp");
  EXPECT_EQ(valid_signer(file("plain.exe"), ca_), std::nullopt);
}

TEST_F(SignerTest, the_program_trusts_the_systems_authorities_only) {
  // The same file passes with ca_; without it the test authority is unknown and the chain fails.
  EXPECT_FALSE(signed_by(file("apple.exe"), "Apple Inc."));
}

TEST(SignerCommonName, reads_certificates_and_refuses_what_is_not_one) {
  TempDir dir;
  test::TestCa ca(dir / "ca");
  const auto [cert, key] = test::code_signer(ca, "s", "/O=Apple Inc./CN=Apple Inc.");
  test::sh(fmt::format("openssl x509 -in {} -outform DER -out {}", test::q(cert), test::q(dir / "s.der")));
  EXPECT_EQ(signer_common_name(read_file(dir / "s.der")), "Apple Inc.");
  // Two common names leave no single answer, so the result is nullopt rather than the first or
  // last of them.
  const auto [two, key2] = test::code_signer(ca, "zwei", "/CN=Apple Inc./CN=Evil");
  test::sh(fmt::format("openssl x509 -in {} -outform DER -out {}", test::q(two), test::q(dir / "zwei.der")));
  EXPECT_EQ(signer_common_name(read_file(dir / "zwei.der")), std::nullopt);
  EXPECT_EQ(signer_common_name("kein DER"), std::nullopt);
  EXPECT_EQ(signer_common_name(""), std::nullopt);
}

}  // namespace
}  // namespace velunor::deps
