#pragma once
// The iPhone command-line modes, for when the window cannot help: a diagnosis of the tools, the
// last final write and the attached iPhone ("--iphone-diagnose"); the structure of the databases
// in a fresh backup ("--iphone-schema", in full with "--voll"); a backup restored unchanged, to
// try the restore road on a phone without important data ("--iphone-restore-test", only with
// "--ja"); and restoring the backup that a failed final write kept ("--iphone-rollback").
//
// Each writes plain German lines to `out` as it goes (the program: standard output, nothing to
// standard error). The iPhone is the first one the tools list. Backups for the schema and the restore test go into
// the private temporary folder and are removed on every way out; the kept rollback backup is
// removed only once it is back on the phone.
#include <string>
#include <vector>

#include "main/output.hpp"

namespace velunor::app {

// Also keeps the report in "iphone-diagnose.txt" in the data folder, replaced each time, and
// fetches the phone's crash reports into "iphone-absturzberichte" there for the user to pass on.
void iphone_diagnose(Output& out);

// `args` are the process's arguments; the modes look for "--voll" and "--ja" themselves.
bool iphone_schema(Output& out, const std::vector<std::string>& args);
bool iphone_restore_test(Output& out, const std::vector<std::string>& args);
bool iphone_rollback(Output& out);

}  // namespace velunor::app
