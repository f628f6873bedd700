#pragma once
#include <atomic>

namespace velunor::devices::ios_write {

// Whether records may be written directly into an iPhone; set at start from the settings.
extern std::atomic<bool> ENABLED;

}  // namespace velunor::devices::ios_write
