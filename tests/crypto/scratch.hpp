#pragma once
// Test helpers of the crypto tests: the shared scratch folder and file helpers, and reproducible bytes.
#include <cstdint>
#include <string>

#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::crypto::test {

using velunor::test::read_file;
using velunor::test::Scratch;
using velunor::test::write_file;

// Reproducible bytes that do not repeat within a frame.
inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u ^ seed;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace velunor::crypto::test
