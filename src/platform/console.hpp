#pragma once
// The console of the process that started this one. A Windows program of the GUI subsystem has
// none of its own and attaches to its parent's before it prints; elsewhere the standard streams
// are inherited already.
namespace velunor::platform {

// Failures (no parent console, attached already) are ignored: output then goes nowhere.
void attach_console();

}  // namespace velunor::platform
