#pragma once
// The switch that allows writing records directly into an iPhone. Such a write restores an
// edited backup onto the phone, which restarts it and loses its stored passwords and Wi-Fi
// access, so the user decides; the choice is kept in the settings as "iphoneDirectWrite".
#include <atomic>

namespace velunor::devices::ios_write {

// Off when the process starts; read and written relaxed, without a lock.
extern std::atomic<bool> ENABLED;

bool enabled();
// Stores the value first, then the setting; a settings file that cannot be written is ignored.
void set(bool on);
// Reads the setting into ENABLED; a missing file or key counts as on.
void load_choice();

}  // namespace velunor::devices::ios_write
