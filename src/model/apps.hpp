#pragma once
// Apps of the system and of phone makers: never moved from one phone to another.
#include <array>
#include <string_view>

namespace velunor::model {

// Package-name prefixes of system and manufacturer apps, compared byte-wise and case-sensitively.
extern const std::array<std::string_view, 28> SYSTEM_APP_PREFIXES;

// Whether the package name begins with one of SYSTEM_APP_PREFIXES.
bool is_system_app(std::string_view package);

}  // namespace velunor::model
