#pragma once
// Sets environment variables for one test and puts the old values back at the end.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env.hpp"

namespace velunor::test {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) platform::set_env(it->first, *it->second);
      else platform::unset_env(it->first);
    }
  }

  // Absent unsets the variable.
  void set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, platform::get_env(name));
    if (value) platform::set_env(name, *value);
    else platform::unset_env(name);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velunor::test
