#pragma once
// The shared scratch folder, with a shortcut that writes a file into it.
#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::test {

class WpdScratch : public Scratch {
 public:
  WpdScratch() : Scratch("wpd") {}
  const std::filesystem::path& dir() const { return path(); }
  std::filesystem::path write(const std::string& name, const std::string& data) const {
    auto p = path() / name;
    write_file(p, data);
    return p;
  }
};

}  // namespace velunor::test
