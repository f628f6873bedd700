/*
 * Works on the variant in Records: empty chooses which vector type becomes the active alternative,
 * and with it the kind, while len asks the active vector for its size.
 */
#include "model/records.hpp"

namespace velunor::model {

Records Records::empty(ContentType kind) {
  switch (kind) {
    case ContentType::Calendar: return Records(std::vector<Event>{});
    case ContentType::Messages: return Records(std::vector<Message>{});
    case ContentType::Calls: return Records(std::vector<CallEntry>{});
    default: return Records(std::vector<Contact>{});
  }
}

std::size_t Records::len() const {
  return std::visit([](const auto& v) { return v.size(); }, data);
}

}  // namespace velunor::model
