/*
 * Keeps the names of each kind in one table reached by the kind's number, and turns plain numbers
 * back into kinds.
 */
#include "model/content.hpp"

namespace velunor::model {
namespace {

struct KindNames {
  std::string_view label, key, export_file;
};

// Position is the only link to the enum: entry 4 serves Pictures, so both orders must change
// together.
constexpr std::array<KindNames, 10> NAMES = {{
    {"Kontakte", "kontakte", "kontakte.vcf"},
    {"Kalender", "kalender", "kalender.ics"},
    {"Nachrichten", "nachrichten", "nachrichten.txt"},
    {"Anrufprotokolle", "anrufe", "anrufe.txt"},
    {"Bilder", "bilder", ""},
    {"Videos", "videos", ""},
    {"Musik", "musik", ""},
    {"Dokumente", "dokumente", ""},
    {"Apps", "apps", ""},
    {"Lesezeichen", "lesezeichen", ""},
}};

}  // namespace

std::string_view label(ContentType kind) { return NAMES.at(number(kind)).label; }
std::string_view key(ContentType kind) { return NAMES.at(number(kind)).key; }
std::string_view export_file(ContentType kind) { return NAMES.at(number(kind)).export_file; }

std::optional<ContentType> content_type_from_number(int n) {
  // Checked before the cast, because a kind numbered 10 would make the name lookups throw.
  if (n < 0 || n > 9) return std::nullopt;
  return static_cast<ContentType>(n);
}

}  // namespace velunor::model
