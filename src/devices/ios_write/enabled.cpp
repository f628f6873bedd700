/*
 * Answers from an atomic in memory, so asking never reads the settings; load_choice() has to run
 * before a stored choice takes effect.
 */
#include "devices/ios_write/enabled.hpp"

#include "settings/settings.hpp"

namespace velunor::devices::ios_write {

std::atomic<bool> ENABLED{false};

bool enabled() { return ENABLED.load(std::memory_order_relaxed); }

void set(bool on) {
  ENABLED.store(on, std::memory_order_relaxed);
  settings::set_bool(settings::IPHONE_DIRECT_WRITE, on);
}

void load_choice() {
  ENABLED.store(settings::get_bool(settings::IPHONE_DIRECT_WRITE).value_or(true), std::memory_order_relaxed);
}

}  // namespace velunor::devices::ios_write
