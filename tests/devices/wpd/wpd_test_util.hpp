#pragma once
// The shared scratch folder, with a shortcut that writes a file into it.
#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::wpd::testing {

class Scratch : public velunor::test::Scratch {
 public:
  Scratch() : velunor::test::Scratch("wpd") {}
  const std::filesystem::path& dir() const { return path(); }
  std::filesystem::path write(const std::string& name, const std::string& data) const {
    auto p = path() / name;
    velunor::test::write_file(p, data);
    return p;
  }
};

using velunor::test::read_file;

}  // namespace velunor::devices::wpd::testing
