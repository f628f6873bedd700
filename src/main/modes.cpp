#include "main/modes.hpp"

#include <cstdio>
#include <fmt/core.h>

namespace velunor::app {

namespace {

std::string_view switch_of(Mode mode) {
  switch (mode) {
    case Mode::IphoneRollback: return "--iphone-rollback";
    case Mode::IphoneDiagnose: return "--iphone-diagnose";
    case Mode::IphoneRestoreTest: return "--iphone-restore-test";
    case Mode::IphoneSchema: return "--iphone-schema";
    case Mode::Probe: return "--probe";
    case Mode::ProbeFiles: return "--probe-files";
    case Mode::InstallTools: return "--install-tools";
    case Mode::Selftest: return "--selftest";
  }
  return "";
}

}  // namespace

bool always_succeeds(Mode mode) { return mode == Mode::Probe || mode == Mode::IphoneDiagnose; }

// The modes themselves come with their own changes; until then each says so and fails.
bool run_mode(Mode mode) {
  fmt::print("{}: diese Betriebsart ist in dieser Fassung noch nicht enthalten.\n", switch_of(mode));
  std::fflush(stdout);
  return false;
}

}  // namespace velunor::app
