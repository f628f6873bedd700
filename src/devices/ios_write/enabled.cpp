#include "devices/ios_write/enabled.hpp"

namespace velunor::devices::ios_write {

std::atomic<bool> ENABLED{true};

}  // namespace velunor::devices::ios_write
