#include "main/modes.hpp"

#include <fmt/format.h>

#include "main/diagnostics.hpp"
#include "main/output.hpp"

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

bool run_mode(Mode mode) {
  Output& out = standard_output();
  switch (mode) {
    case Mode::Probe:
      probe(out, DiagnosticServices::system());
      return true;
    case Mode::ProbeFiles: return probe_files(out, DiagnosticServices::system());
    case Mode::Selftest: return selftest(out, DiagnosticServices::system());
    case Mode::InstallTools: return install_tools(out, DiagnosticServices::system());
    default:
      // The iPhone modes come with their own change; until then each says so and fails.
      out.line(fmt::format("{}: diese Betriebsart ist in dieser Fassung noch nicht enthalten.", switch_of(mode)));
      return false;
  }
}

}  // namespace velunor::app
