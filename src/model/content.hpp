#pragma once
// The ten kinds of content the program moves.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velunor::model {

enum class ContentType : std::uint8_t {
  Contacts = 0,
  Calendar = 1,
  Messages = 2,
  Calls = 3,
  Pictures = 4,
  Videos = 5,
  Music = 6,
  Documents = 7,
  Apps = 8,
  Bookmarks = 9,
};

inline constexpr std::array<ContentType, 10> ALL_KINDS = {
    ContentType::Contacts, ContentType::Calendar, ContentType::Messages,  ContentType::Calls,
    ContentType::Pictures, ContentType::Videos,   ContentType::Music,     ContentType::Documents,
    ContentType::Apps,     ContentType::Bookmarks,
};

// German label shown in the window and used for the kind's transfer result.
std::string_view label(ContentType kind);
// Lower-case key: the kind's folder in a backup folder and in the staging folder.
std::string_view key(ContentType kind);
// Name of the readable export of a record kind; empty for the other kinds.
std::string_view export_file(ContentType kind);

constexpr int number(ContentType kind) { return static_cast<int>(kind); }
std::optional<ContentType> content_type_from_number(int n);

constexpr bool is_record_kind(ContentType k) { return number(k) <= 3; }
constexpr bool is_file_kind(ContentType k) { return number(k) >= 4 && number(k) <= 7; }

}  // namespace velunor::model
