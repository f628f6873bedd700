#pragma once
// Downloads over HTTPS with a time limit and three attempts, and the SHA-256 digest of a file.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deps/components.hpp"
#include "model/error.hpp"

namespace velunor::deps {

// How downloads reach the network. The defaults are the program's own; tests trust their own
// authority and skip the pauses.
struct Transport {
  // Certificate authorities to trust (a PEM file); empty means the system's trusted authorities.
  std::filesystem::path ca_file;
  // Pauses before the second and the third attempt.
  std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(2), std::chrono::seconds(4)};
  std::chrono::seconds connect_timeout{30};
  // A connection over which nothing arrives for this long is given up, also before the body
  // begins, where the time limit does not yet count.
  std::chrono::seconds stall_timeout{120};
};

// Receives the download's percentage (absent when the length is unknown) whenever it changes.
using PercentFn = std::function<void(std::optional<int>)>;

// The "content-length" value as a decimal unsigned 64-bit number (optional "+"); absent when
// the value is anything else.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Where a download is written while it runs: the destination with its extension replaced by "teil".
std::filesystem::path partial_path(const std::filesystem::path& destination);

// Deletes the regular files directly in `folder` that were last changed more than `max_age` ago.
// Folders, links, unreadable times and times in the future are left alone; errors are ignored.
void purge_old_files(const std::filesystem::path& folder,
                     std::chrono::seconds max_age = std::chrono::seconds(2592000));

// Downloads `url` (HTTPS only, also for redirects) to `destination` in up to three attempts,
// each limited to `limit_seconds` for the body. Only a complete body replaces the destination.
// Fails with "Download fehlgeschlagen. Überprüfen Sie die Internet-Verbindung. ({})".
model::Result<void> fetch(const std::string& url, const std::filesystem::path& destination,
                          std::uint64_t limit_seconds, const PercentFn& on_percent,
                          const Transport& transport = {});

// Where a download reports its progress: the component's state becomes Working with the label
// and the percentage (absent while the length is unknown) whenever the percentage changes.
struct DownloadReport {
  DepStatus status;
  CompId id;
  std::string label;
};

// `fetch` after deleting downloads older than 30 days from the downloads folder.
model::Result<void> download_limited(const std::string& url, const std::filesystem::path& destination,
                                     std::uint64_t limit_seconds, const DownloadReport& progress,
                                     const Transport& transport = {});

// The file's SHA-256 digest as 64 lower-case hexadecimal digits, or the system's error text.
model::Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace velunor::deps
