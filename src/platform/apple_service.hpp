#pragma once
// The state of the service through which the iPhone tools reach an attached Apple device: on
// Windows "Apple Mobile Device Service", elsewhere the device multiplexer the tools talk to.
#include <optional>
#include <string>

namespace velunor::platform {

// "Running" when the service takes connections, "Stopped" when it does not but is installed,
// absent when it is not installed.
std::optional<std::string> apple_service_state();

}  // namespace velunor::platform
