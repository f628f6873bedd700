#pragma once
// Test ground for downloads and signatures: private temporary folders, a test certificate
// authority, an HTTPS server on loopback, and small signed Windows programs.
// The same switches as the packaged library was built with.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::test {
namespace fs = std::filesystem;

// Shared test ground: a fresh folder per test, whole files as bytes.
using TempDir = Scratch;

inline std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

inline void sh(const std::string& cmd) {
  const std::string full = cmd + " >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

// A certificate authority made for the test and certificates it issues.
struct TestCa {
  fs::path dir, cert, key;

  explicit TestCa(const fs::path& d, const std::string& name = "Velunor Test CA")
      : dir(d), cert(d / "ca.crt"), key(d / "ca.key") {
    fs::create_directories(dir);
    sh(fmt::format("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj {} -keyout {} -out {} "
                   "-addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign",
                   q("/CN=" + name), q(key), q(cert)));
  }

  // Issues a certificate for `subject` with the given extension lines; returns {cert, key}.
  std::pair<fs::path, fs::path> issue(const std::string& stem, const std::string& subject,
                                      const std::string& extensions) const {
    const fs::path k = dir / (stem + ".key"), csr = dir / (stem + ".csr"), c = dir / (stem + ".crt"),
                   ext = dir / (stem + ".ext");
    write_file(ext, extensions);
    sh(fmt::format("openssl req -newkey rsa:2048 -nodes -subj {} -keyout {} -out {}", q(subject), q(k), q(csr)));
    sh(fmt::format("openssl x509 -req -in {} -CA {} -CAkey {} -CAcreateserial -days 2 -out {} -extfile {}", q(csr),
                   q(cert), q(key), q(c), q(ext)));
    return {c, k};
  }
};

// An HTTPS server on a free loopback port with a certificate of the test authority.
class HttpsServer {
 public:
  HttpsServer(const TestCa& ca) {
    auto [c, k] = ca.issue("server", "/CN=127.0.0.1",
                           "basicConstraints=CA:false\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    server_ = std::make_unique<httplib::SSLServer>(c.c_str(), k.c_str());
    if (!server_->is_valid()) throw std::runtime_error("TLS server not valid");
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~HttpsServer() {
    server_->stop();
    thread_.join();
  }
  httplib::SSLServer& routes() { return *server_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// The smallest Windows program that signing tools accept: DOS header, PE header, one section.
inline std::string tiny_pe(char payload = '\xc3') {
  std::string f(0x400, '\0');
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    f[at] = static_cast<char>(v & 0xff);
    f[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  f[0] = 'M';
  f[1] = 'Z';
  put32(0x3c, 0x40);
  f.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44, opt = coff + 20;
  put16(coff, 0x14c);       // i386
  put16(coff + 2, 1);       // one section
  put16(coff + 16, 0xe0);   // size of the optional header
  put16(coff + 18, 0x102);  // executable, 32-bit
  put16(opt, 0x10b);        // PE32
  put32(opt + 4, 0x200);    // size of code
  put32(opt + 16, 0x1000);  // entry point
  put32(opt + 20, 0x1000);
  put32(opt + 24, 0x1000);
  put32(opt + 28, 0x400000);  // image base
  put32(opt + 32, 0x1000);    // section alignment
  put32(opt + 36, 0x200);     // file alignment
  put16(opt + 40, 4);
  put16(opt + 48, 4);
  put32(opt + 56, 0x2000);  // size of image
  put32(opt + 60, 0x200);   // size of headers
  put16(opt + 68, 3);       // console
  put32(opt + 72, 0x100000);
  put32(opt + 76, 0x1000);
  put32(opt + 80, 0x100000);
  put32(opt + 84, 0x1000);
  put32(opt + 92, 16);  // data directories
  const std::size_t sec = opt + 0xe0;
  f.replace(sec, 5, ".text");
  put32(sec + 8, 0x200);
  put32(sec + 12, 0x1000);
  put32(sec + 16, 0x200);
  put32(sec + 20, 0x200);
  put32(sec + 36, 0x60000020);
  f[0x200] = payload;
  return f;
}

// A code-signing certificate of the test authority for the publisher name `cn`.
inline std::pair<fs::path, fs::path> code_signer(const TestCa& ca, const std::string& stem, const std::string& subject) {
  return ca.issue(stem, subject,
                  "basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n");
}

// Signs `in` into `out` with an Authenticode signature.
inline void sign_file(const std::pair<fs::path, fs::path>& signer, const fs::path& in, const fs::path& out) {
  sh(fmt::format("osslsigncode sign -certs {} -key {} -in {} -out {}", q(signer.first), q(signer.second), q(in),
                 q(out)));
}

}  // namespace velunor::test
