#pragma once
// Records of the four record kinds and the files and apps of the others: plain values.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "model/content.hpp"

namespace velunor::model {

struct Contact {
  std::string name;
  std::string given;
  std::string family;
  std::vector<std::string> phones;
  std::vector<std::string> emails;
  std::string org;
  std::string note;
  // Android contacts provider codes, parallel to phones/emails; may be shorter or empty.
  std::vector<std::int64_t> phone_types;
  std::vector<std::int64_t> email_types;

  bool operator==(const Contact&) const = default;
};

// Phone kind codes the program names; any other value is carried unchanged.
inline constexpr std::int64_t PHONE_HOME = 1, PHONE_MOBILE = 2, PHONE_WORK = 3, PHONE_FAX_WORK = 4,
                              PHONE_FAX_HOME = 5, PHONE_PAGER = 6, PHONE_OTHER = 7, PHONE_MAIN = 12,
                              PHONE_OTHER_FAX = 13;
inline constexpr std::int64_t EMAIL_HOME = 1, EMAIL_WORK = 2, EMAIL_OTHER = 3;

struct Event {
  std::string title;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;  // may lie before the start; kept as it is
  bool all_day = false;
  std::string location;
  std::string description;
  std::string timezone;
  std::string rrule;  // RRULE value without the property name; empty for a single entry

  bool operator==(const Event&) const = default;
};

struct Message {
  std::string address;
  std::string body;
  std::int64_t date_ms = 0;
  bool sent = false;
  bool read = false;

  bool operator==(const Message&) const = default;
};

inline constexpr std::int32_t CALL_INCOMING = 1, CALL_OUTGOING = 2, CALL_MISSED = 3;

struct CallEntry {
  std::string number;
  std::int64_t date_ms = 0;
  std::int64_t duration_s = 0;
  std::int32_t kind = 0;  // 1 incoming, 2 outgoing, 3 missed, anything else other

  bool operator==(const CallEntry&) const = default;
};

// All records of one record kind. The variant's index is the tag and equals the kind's number.
struct Records {
  using Payload =
      std::variant<std::vector<Contact>, std::vector<Event>, std::vector<Message>, std::vector<CallEntry>>;
  Payload data;

  Records() = default;
  Records(std::vector<Contact> v) : data(std::move(v)) {}
  Records(std::vector<Event> v) : data(std::move(v)) {}
  Records(std::vector<Message> v) : data(std::move(v)) {}
  Records(std::vector<CallEntry> v) : data(std::move(v)) {}

  // Events, Messages or Calls for kinds 1 to 3; Contacts for every other kind.
  static Records empty(ContentType kind);

  ContentType kind() const { return static_cast<ContentType>(data.index()); }
  std::size_t len() const;

  // The records whose identity key is not among the keys of `existing` (same kind), in order.
  Records without_existing(const Records& existing) const;

  bool operator==(const Records&) const = default;
};

struct FileItem {
  std::string rel;   // relative path with "/" separators; for an app its package name
  std::string path;  // the handle by which the source device reads it
  std::uint64_t size = 0;

  bool operator==(const FileItem&) const = default;
};

}  // namespace velunor::model
