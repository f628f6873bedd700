#pragma once
// The user's texts for a failed file operation, one for every module that reads or writes files.
#include <string>
#include <string_view>
#include <system_error>

#include "model/error.hpp"

namespace velunor::model {

inline constexpr std::string_view TEXT_DISK_FULL = "Nicht genügend Speicher am ausgewählten Ziel";

// TEXT_DISK_FULL for a full disk (or quota), else the system's message for the code.
std::string io_text(const std::error_code& ec);
// The same as an Error; a full disk carries ErrorKind::NoSpace.
Error io_error(const std::error_code& ec);

}  // namespace velunor::model
