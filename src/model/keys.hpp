#pragma once
// Identity keys: the same entry read from two devices gets the same key, even where the devices
// spell phone numbers differently or keep times only to the second.
#include <string>
#include <string_view>

#include "model/records.hpp"

namespace velunor::model {

// Only the ASCII digits, and of nine or more only the last nine (the subscriber part).
std::string normalize_number(std::string_view text);

std::string contact_key(const Contact& c);
std::string event_key(const Event& e);
std::string message_key(const Message& m);
std::string call_key(const CallEntry& c);

}  // namespace velunor::model
