/*
 * Judges a path in stages, and a failed stage gives nothing. The path is lowered and its
 * separators unified, then split into folders and file name; the folders are checked against the
 * shared lists, the extension picks a row, and that row's own folder list can still reject the
 * path. The lists hold lower-case text, so names must be lowered before they are compared.
 * is_ignored_folder applies the same folder rule to a single name.
 */
#include "model/classify.hpp"

#include <array>
#include <cstring>
#include <span>

#include "model/text.hpp"

namespace velunor::model {
namespace {

constexpr std::string_view IGNORED =
    "cities;.maps;maps;private;system;sys;installs;resource;games;others;.trashes;temp;prebuiltmedia;"
    "mailforexchange;about;media player sync files;lost.dir;location;application;podcasts;alarms;"
    "notifications;mcs;placewidget;photostreamsdata;hwthemes;foursquare;openfeint;webui;preload;"
    ".thumbnails;advert;logs;sportstracker*;android;allshareplaylog;obb;rurovoderedaro;wdh_update;"
    ".bookmark_thumb1;.showme;sleep-data;carbon;.data;profile pictures";

// Folders that exclude a path from every kind, though a walk may still descend into them.
constexpr std::string_view EXCLUDED =
    "airfair;airlock;highlandpark;safari;artwork;sync;itunes;metadata;thumbnails;misc;mutations;purchases";

// Extensions tried after the rows have missed. Their lengths differ, from "7z" to "docx", so they
// need in_list rather than the fixed-width search.
constexpr std::string_view DOCUMENTS =
    "zip;7z;bz2;tar;gz;pdf;doc;docx;xls;xlsx;ppt;pptx;pps;ppsx;pptm;potx;potm;odt;ott;oth;odm;dot;dotx;"
    "dotm;docm;wpd;wps;uot;uof;rtf";

struct Row {
  ContentType kind;
  std::string_view three;  // ";"-separated, each entry three letters
  std::string_view four;   // each entry four letters
  std::string_view folders_excluding;
};

// Documents must stay at index 3, because classify picks that row by position for the extensions
// in DOCUMENTS.
constexpr std::array<Row, 4> ROWS = {{
    {ContentType::Pictures, "jpg;png;gif;bmp;tif;dng", "jpeg;tiff;heic;heif;webp",
     "music;video;videos;movies;sounds;playlists;documents"},
    {ContentType::Videos, "3gp;mp4;m4v;avi;asf;wmv;mpg;flv;mov;mkv;mts", "mpeg;xvid;webm",
     "sounds;playlists;documents"},
    {ContentType::Music, "m4a;mp3;wav;wma;aac;ogg", "flac;aiff;opus",
     "images;pictures;video;videos;movies;playlists;dcim;photo;documents;callrecordings"},
    {ContentType::Documents, "txt;csv;rar;ods;odp", "epub",
     "music;sounds;playlists;music files;video;videos;movies;images;pictures;dcim;photo"},
}};

// Fixed-width entries separated by ";": compared in place, a step of width + 1.
bool in_fixed(std::string_view ext, std::string_view list) {
  // The entries must be as wide as ext. For "gif" the offsets 0, 4 and 8 are tried, and 8 matches
  // in the Pictures row. The bound also admits the last entry, which has no ";" after it.
  for (std::size_t i = 0; i + ext.size() <= list.size(); i += ext.size() + 1)
    if (list.compare(i, ext.size(), ext) == 0) return true;
  return false;
}

// Plain ASCII lowers the same under the full Unicode mapping, and paths are nearly always ASCII,
// so the ICU round trip is only paid for the rest.
std::string lowered(std::string_view text) {
  for (unsigned char ch : text)
    if (ch >= 0x80) return lower(text);
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool ignored_lowered(std::string_view name) { return name.starts_with('.') || in_list(name, IGNORED); }

}  // namespace

bool in_list(std::string_view name, std::string_view list) {
  const char* p = list.data();
  const char* const end = p + list.size();
  while (true) {
    const char* q = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)));
    if (!q) q = end;
    const std::size_t len = static_cast<std::size_t>(q - p);
    if (len == name.size() && std::memcmp(p, name.data(), len) == 0) return true;
    // The star is not compared: "sportstracker*" has 14 bytes, of which 13 must match, so both
    // "sportstracker" and "sportstrackerlive" fit.
    if (len > 0 && p[len - 1] == '*' && name.size() >= len - 1 && std::memcmp(p, name.data(), len - 1) == 0)
      return true;
    if (q == end) return false;
    p = q + 1;
  }
}

bool is_ignored_folder(std::string_view name) { return ignored_lowered(lowered(name)); }

std::optional<ContentType> classify(std::string_view path) {
  std::string low = lowered(path);
  for (char& ch : low)
    if (ch == '\\') ch = '/';

  // The parts are views into low, so low must not change or go away while they are used.
  std::array<std::string_view, 5> parts;
  std::size_t count = 0;
  const std::string_view all(low);
  for (std::size_t pos = 0; pos < all.size();) {
    std::size_t end = all.find('/', pos);
    if (end == std::string_view::npos) end = all.size();
    // Empty segments are skipped and do not count towards the limit: "/dcim//a.jpg" has two parts.
    if (end > pos) {
      if (count == parts.size()) return std::nullopt;  // four folders and the file name at most
      parts[count++] = all.substr(pos, end - pos);
    }
    pos = end + 1;
  }
  if (count == 0) return std::nullopt;

  const std::string_view file = parts[count - 1];
  const std::span<const std::string_view> folders(parts.data(), count - 1);
  for (std::string_view f : folders)
    if (ignored_lowered(f) || in_list(f, EXCLUDED)) return std::nullopt;

  // Without a dot the whole name serves as the extension, so a file named "pdf" counts as a
  // document. The file name is not held against the folder lists, so a leading dot does not
  // exclude it.
  const std::size_t dot = file.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? file : file.substr(dot + 1);

  const Row* row = nullptr;
  if (ext.size() == 3 || ext.size() == 4) {
    for (const Row& r : ROWS)
      if (in_fixed(ext, ext.size() == 3 ? r.three : r.four)) {
        row = &r;
        break;
      }
  }
  if (!row && !ext.empty() && in_list(ext, DOCUMENTS)) row = &ROWS[3];
  if (!row) return std::nullopt;

  // The kind must be known first, since each row bars other folders: "music/cover.jpg" is rejected
  // as a picture, while "music/a.mp3" passes as music.
  for (std::string_view f : folders)
    if (in_list(f, row->folders_excluding)) return std::nullopt;
  return row->kind;
}

}  // namespace velunor::model
