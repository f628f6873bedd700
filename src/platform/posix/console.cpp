#include "platform/console.hpp"

namespace velunor::platform {

// The standard streams are the parent's already.
void attach_console() {}

}  // namespace velunor::platform
