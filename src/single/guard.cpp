#include "single/guard.hpp"

namespace velunor::single {

Claim claim(std::uint16_t, bool) { return Claim::NoAnswer; }

}  // namespace velunor::single
