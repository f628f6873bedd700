/*
 * Maps each command-line mode to its function, giving all of them standard output and the
 * diagnostic ones the real services. Modes that return nothing count as successful.
 */
#include "main/modes.hpp"

#include "main/diagnostics.hpp"
#include "main/iphone_modes.hpp"
#include "main/output.hpp"

namespace velunor::app {

// Must agree with the two cases below that return true without a result.
bool always_succeeds(Mode mode) { return mode == Mode::Probe || mode == Mode::IphoneDiagnose; }

bool run_mode(Mode mode, const std::vector<std::string>& args) {
  Output& out = standard_output();
  switch (mode) {
    case Mode::IphoneRollback: return iphone_rollback(out);
    case Mode::IphoneDiagnose:
      iphone_diagnose(out);
      return true;
    case Mode::IphoneRestoreTest: return iphone_restore_test(out, args);
    case Mode::IphoneSchema: return iphone_schema(out, args);
    case Mode::Probe:
      probe(out, DiagnosticServices::system());
      return true;
    case Mode::ProbeFiles: return probe_files(out, DiagnosticServices::system());
    case Mode::InstallTools: return install_tools(out, DiagnosticServices::system());
    case Mode::Selftest: return selftest(out, DiagnosticServices::system());
  }
  // Reached only by a mode that has no case above.
  return false;
}

}  // namespace velunor::app
