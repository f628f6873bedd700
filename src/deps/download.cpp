/*
 * Carries out HTTPS transfers through libcurl and hashes files with OpenSSL. fetch runs attempt up
 * to three times, and each attempt hands a fresh Attempt object to the callbacks, which open the
 * temporary file, write to it, report progress and watch the clock. The callbacks can only stop
 * libcurl, so they leave the reason in that object and attempt turns it into an error text
 * afterwards. The destination is touched by the rename at the very end, so a failed transfer
 * leaves an existing file there as it was. download_limited adds the clean-up of old downloads and
 * feeds the percentages into the shared status table.
 */
#include "deps/download.hpp"

#include <curl/curl.h>
#include <fmt/core.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "deps/locations.hpp"
#include "model/text.hpp"
#include "platform/file.hpp"

namespace velunor::deps {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t CHUNK = 65536;

// curl_global_init has to run before the first easy handle is created. The once flag lets several
// downloads start at the same time without initialising libcurl twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header names are case-insensitive and HTTP/2 sends them in lower case, so "Content-Length" and
// "content-length" must both match. Only ASCII letters are folded, independent of the locale.
bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// libcurl passes header lines with their line ending, so the blank line that closes a header block
// arrives as CR LF and becomes empty here. on_header relies on that to see the end of a block.
std::string_view strip_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// State of one attempt, shared with libcurl's callbacks.
struct Attempt {
  fs::path destination;
  fs::path part;
  std::chrono::seconds limit{0};
  // Points at the caller's function without owning it. attempt sets it before the transfer starts,
  // and the callbacks dereference it without a null check.
  const PercentFn* on_percent = nullptr;

  long status = 0;  // of the response whose headers are being read
  std::optional<std::uint64_t> length;
  bool body_started = false;
  Clock::time_point start;
  platform::File file;  // open once the final 2xx header block has arrived
  std::uint64_t received = 0;
  // Empty until the first chunk, so the first chunk is reported even when it amounts to 0 percent.
  std::optional<int> last_percent;
  bool over_time = false;
  std::string file_error;  // the system's text of a failed file operation

  // The clock counts only from the end of the final header block. Before that start holds no
  // meaningful time, which is why body_started is tested first.
  bool past_limit() const { return body_started && Clock::now() - start > limit; }
};

// Headers of every response arrive here, redirects included; only the final 2xx response opens
// the temporary file and starts the clock.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& a = *static_cast<Attempt*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the second word is the status code.
    const auto words = model::split_words(line);
    // A status line without a readable number gives 0, which fails the 2xx test below, so no file
    // is opened for it. Dropping the length in the next step keeps a redirect's Content-Length
    // from being applied to the response that follows it.
    a.status = words.size() >= 2 ? model::parse_number<long>(words[1]).value_or(0) : 0;
    a.length.reset();
    return len;
  }
  std::string_view stripped = strip_ows(line);
  if (stripped.empty()) {
    // The body_started test keeps a later blank line from opening the file again and restarting
    // the clock.
    if (a.status >= 200 && a.status < 300 && !a.body_started) {
      auto opened = platform::create_beside(a.destination);
      if (!opened) {
        a.file_error = opened.error().message();
        // Returning a count other than len makes libcurl abort the transfer. The text saved just
        // before tells attempt the real cause, which libcurl's own code would not show.
        return 0;
      }
      a.file = std::move(*opened);
      a.body_started = true;
      a.start = Clock::now();
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && ascii_ieq(line.substr(0, colon), "content-length")) {
    a.length = parse_content_length(strip_ows(line.substr(colon + 1)));
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& a = *static_cast<Attempt*>(user);
  const std::size_t len = size * n;
  if (!a.file.is_open()) return 0;  // a body without a final 2xx header block
  if (a.past_limit()) {
    a.over_time = true;
    return 0;
  }
  if (auto why = a.file.write(data, len)) {
    a.file_error = why.message();
    return 0;
  }
  a.received += len;
  int percent = 0;
  if (a.length) {
    // A length of 0 is replaced by 1 to avoid dividing by zero. The 128-bit product cannot
    // overflow for any 64-bit byte count. With 150000 of 400000 bytes received the result is 37,
    // and more bytes than announced are capped at 100.
    const std::uint64_t total = *a.length == 0 ? 1 : *a.length;
    const auto p = static_cast<unsigned __int128>(a.received) * 100 / total;
    percent = p > 100 ? 100 : static_cast<int>(p);
  }
  // Many chunks fall within the same percent, so reporting changes only limits the calls to at
  // most 101 per attempt. Without a known length percent stays 0, and the callback runs once with
  // no value.
  if (!a.last_percent || *a.last_percent != percent) {
    a.last_percent = percent;
    if (*a.on_percent) (*a.on_percent)(a.length ? std::optional<int>(percent) : std::nullopt);
  }
  return len;
}

// Called about once a second even while nothing arrives, so a stalled body also meets the limit.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& a = *static_cast<Attempt*>(user);
  // A non-zero return makes libcurl stop with an abort code. over_time records that the limit was
  // the reason.
  if (a.past_limit()) {
    a.over_time = true;
    return 1;
  }
  return 0;
}

// The body stopped before its announced length: the connection closed or broke.
bool is_cut_short(CURLcode rc) {
  return rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING ||
         rc == CURLE_HTTP2_STREAM || rc == CURLE_HTTP2;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Makes one complete try from the first byte; nothing is resumed from an earlier one. The Attempt
// lives on this stack frame, which is enough because curl_easy_perform blocks and the callbacks
// run inside it.
model::Result<void> attempt(const std::string& url, const fs::path& destination,
                            std::uint64_t limit_seconds, const PercentFn& on_percent,
                            const Transport& transport) {
  std::error_code ec;
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("Der HTTPS-Client ist nicht verfügbar."));
  CURL* c = curl.get();

  Attempt a;
  a.destination = destination;
  // Used after the transfer for the removal and the rename, so it must name the same file that
  // create_beside opens in on_header.
  a.part = partial_path(destination);
  a.limit = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(limit_seconds));
  a.on_percent = &on_percent;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Checked downloads only come over TLS; a redirect to plain HTTP would bypass that.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Turns HTTP status codes of 400 and above into a libcurl error, so an error page is never taken
  // for the file.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Velunor/0.1");
  // Keeps libcurl from using signals for its timeouts, since signals affect the whole process and
  // do not suit a program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(transport.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(transport.stall_timeout.count()));
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(CHUNK));
  // libcurl copies the text.
  if (!transport.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, transport.ca_file.string().c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &a);
  // libcurl leaves the progress function uncalled by default. Without this line on_tick would
  // never run and a silent body would not be measured against the limit.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c);

  // Closing comes before the result is judged, because a failing close can mean that data was not
  // written, and Windows can refuse to rename or remove a file that is still open. An earlier
  // error keeps precedence.
  if (a.file.is_open()) {
    if (auto why = a.file.close(); why && a.file_error.empty()) a.file_error = why.message();
  }
  // Our own reasons are checked before rc, since a stop by a callback reaches rc only as a general
  // write or abort error.
  if (a.over_time) {
    fs::remove(a.part, ec);
    return std::unexpected(fmt::format("Der Download hat länger als {} Minuten gedauert", limit_seconds / 60));
  }
  if (!a.file_error.empty()) return std::unexpected(a.file_error);
  if (rc != CURLE_OK) {
    // A broken connection gets a message with numbers, such as "nur 700 von 1000 Bytes
    // angekommen", instead of libcurl's technical text.
    if (a.body_started && a.length && a.received < *a.length && is_cut_short(rc)) {
      return std::unexpected(fmt::format("nur {} von {} Bytes angekommen", a.received, *a.length));
    }
    return std::unexpected(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  }
  // libcurl also reports success for a final response outside 2xx that is not an error, such as a
  // 304. No file was opened then, so there is nothing to rename.
  if (!a.body_started) return std::unexpected(std::string("Keine Antwort mit Inhalt erhalten."));
  if (a.length && a.received != *a.length) {
    return std::unexpected(fmt::format("nur {} von {} Bytes angekommen", a.received, *a.length));
  }
  fs::rename(a.part, destination, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  return model::parse_number<std::uint64_t>(value);
}

fs::path partial_path(const fs::path& destination) { return platform::temp_beside(destination); }

void purge_old_files(const fs::path& folder, std::chrono::seconds max_age) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code e;
    // symlink_status looks at the link itself, so a link to a regular file is skipped instead of
    // being judged by its target.
    const auto st = it->symlink_status(e);
    if (e || !fs::is_regular_file(st)) continue;
    const auto when = fs::last_write_time(it->path(), e);
    if (e || when > now) continue;
    if (now - when > max_age) fs::remove(it->path(), e);
  }
}

model::Result<void> fetch(const std::string& url, const fs::path& destination,
                          std::uint64_t limit_seconds, const PercentFn& on_percent,
                          const Transport& transport) {
  global_init();
  std::string last;
  for (std::size_t i = 0; i < 3; ++i) {
    // The pause before attempt i is entry i - 1: by default 2 seconds before the second and 4
    // before the third. A shorter list means the remaining attempts follow at once.
    if (i > 0 && i - 1 < transport.pauses.size()) std::this_thread::sleep_for(transport.pauses[i - 1]);
    auto r = attempt(url, destination, limit_seconds, on_percent, transport);
    if (r) return {};
    // Any failure leads to another attempt, local file errors included. Only the last reason
    // reaches the final message.
    last = std::move(r.error().text);
  }
  return std::unexpected(fmt::format("Download fehlgeschlagen. Überprüfen Sie die Internet-Verbindung. ({})", last));
}

model::Result<void> download_limited(const std::string& url, const fs::path& destination,
                                     std::uint64_t limit_seconds, const DownloadReport& progress,
                                     const Transport& transport) {
  purge_old_files(downloads_dir());
  // set is not const and progress is, so a copy is needed. It shares the same table, so the
  // changes are visible to every other holder.
  DepStatus status = progress.status;
  return fetch(url, destination, limit_seconds, [&](std::optional<int> percent) {
    status.set(progress.id, CompState::working(progress.label, percent ? std::optional<std::uint8_t>(
                                                                             static_cast<std::uint8_t>(*percent))
                                                                       : std::nullopt));
  }, transport);
}

model::Result<std::string> sha256_file(const fs::path& path) {
  auto f = platform::File::open(path, platform::OpenMode::Read);
  if (!f) return std::unexpected(f.error().message());
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::string("SHA-256 ist nicht verfügbar."));
  }
  std::vector<unsigned char> buf(CHUNK);
  for (;;) {
    auto got = f->read(buf.data(), buf.size());
    if (!got) return std::unexpected(got.error().message());
    if (*got > 0) EVP_DigestUpdate(md.get(), buf.data(), *got);
    // A read shorter than the buffer counts as the end of the file. A file of exactly 65536 bytes
    // therefore takes a second, empty read.
    if (*got < buf.size()) break;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int out_len = 0;
  EVP_DigestFinal_ex(md.get(), out, &out_len);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(out_len * 2);
  for (unsigned int i = 0; i < out_len; ++i) {
    // The high four bits come first, so the byte 0xa7 becomes "a7". The digits are lower case, and
    // comparisons with an expected digest depend on that.
    hex.push_back(HEX[out[i] >> 4]);
    hex.push_back(HEX[out[i] & 0xf]);
  }
  return hex;
}

}  // namespace velunor::deps
