/*
 * Hands the process arguments, program path included, to `run`.
 */
#include <string>
#include <vector>

#include "main/start.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return velunor::app::run(args);
}
