#pragma once
// Short German texts for sizes and times shown to the user.
#include <cstdint>
#include <string>

namespace velunor::model {

// Powers of 1024 with decimal unit names: "512 B", "2 KB", "6,2 MB", "1,00 GB".
std::string fmt_size(std::uint64_t bytes);
// "59 s", "1 min 0 s", "2 h 2 min".
std::string fmt_duration(std::uint64_t seconds);
// Expected length of a planned transfer: "etwa 2 Minuten".
std::string estimate_text(std::uint64_t seconds);
// The same with "Verbleibende Zeit " in front, for a running transfer.
std::string remaining_text(std::uint64_t seconds);

}  // namespace velunor::model
