#include <cstdio>
#include <string_view>

#include "main/modes.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return velunor::app::run(args);
}
