#pragma once
// The encrypted file container of a protected backup. Layout: "TUVIK", version 1, two zero bytes,
// a 32-byte file salt, then frames (4-byte big-endian length, AES-256-GCM ciphertext and tag):
// frame 0 holds the header as compact JSON, then the data in 1 MiB chunks, then an empty final
// frame. The nonce holds the frame counter and a last-frame flag, the prefix is the additional
// data, so damage, reordering, cutting and appending all fail authentication.
// Memory stays constant: at most three groups of four frame buffers per call (one group being
// read, one sealed or opened, one written, side by side on two helper threads for items beyond
// four chunks). The buffers are never cleared and stay with the calling thread for its next item
// (at most 12 MiB for writing and 12 MiB for reading, of which a small item touches a few pages);
// a small item is written with one system call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/keys.hpp"
#include "model/error.hpp"
#include "model/file_error.hpp"
#include "platform/buffered_file.hpp"

namespace velunor::crypto {

using platform::FileReader;
using platform::FileWriter;

inline constexpr std::size_t CHUNK = 1048576;
inline constexpr std::size_t MAX_FRAME = CHUNK + TAG_SIZE;  // 1048592
inline constexpr std::size_t PREFIX_SIZE = 8;
inline constexpr std::size_t SALT_SIZE = 32;
inline constexpr std::array<std::uint8_t, PREFIX_SIZE> PREFIX = {'T', 'U', 'V', 'I', 'K', 1, 0, 0};

inline constexpr std::string_view TEXT_DAMAGED = "Die Datei ist beschädigt oder das Passwort stimmt nicht.";
inline constexpr std::string_view TEXT_ENCRYPT_FAILED = "Verschlüsselung fehlgeschlagen";

// Plaintext of frame 0.
struct FileHeader {
  std::string kind;  // key of the content kind
  std::string rel;   // relative path with "/"; "daten.json" for a record file
  std::uint64_t size = 0;

  bool operator==(const FileHeader&) const = default;
};

// {"kind":...,"rel":...,"size":...}, compact. Invalid UTF-8 in a text becomes U+FFFD.
std::string header_json(const FileHeader& header);
// Keys in any order, unknown keys ignored, all three required with their types.
std::optional<FileHeader> parse_header(std::string_view json);

// The nonce of frame `counter`: three zero bytes, the counter big-endian, the last flag.
Nonce frame_nonce(std::uint64_t counter, bool last);

// Encrypts and writes one frame. Errors: io_error of the write, or TEXT_ENCRYPT_FAILED.
model::Result<void> write_frame(FileWriter& out, Cipher& cipher, std::uint64_t counter, bool last,
                                std::span<const std::uint8_t> plaintext);
// Reads the next frame as frame 0 (counter 0, not last) and gives its plaintext.
model::Result<Bytes> read_frame(FileReader& in, Cipher& cipher);

// Writes `source` (read to its end) as the container `name` in `dir`, through a
// platform::PendingFile that takes the name only when complete and leaves nothing on any earlier
// failure; a failed rename over an existing container leaves the new one under its temporary
// name ("<stem>.<writer>.teil"). `header.size` must be what the source yields. Write failures
// give model::io_error (TEXT_DISK_FULL, kind NoSpace, for a full disk); a failed source read gives
// that error's own text.
model::Result<void> encrypt_to_file(const Key& key, const FileHeader& header, FileReader& source,
                                    const platform::Folder& dir, const std::filesystem::path& name);
model::Result<void> encrypt_to_file(const Key& key, const FileHeader& header, std::string_view source,
                                    const platform::Folder& dir, const std::filesystem::path& name);
// The same at the path `dest`, whose folder is made first when missing.
model::Result<void> encrypt_to_file(const Key& key, const FileHeader& header, FileReader& source,
                                    const std::filesystem::path& dest);
model::Result<void> encrypt_to_file(const Key& key, const FileHeader& header, std::span<const std::uint8_t> source,
                                    const std::filesystem::path& dest);
model::Result<void> encrypt_to_file(const Key& key, const FileHeader& header, std::string_view source,
                                    const std::filesystem::path& dest);

// An opened container, positioned after frame 0.
struct OpenedFile {
  FileReader reader;
  Cipher cipher;
  FileHeader header;
};

// Checks prefix, salt and header frame. A missing or unopenable file gives the system's message;
// everything else that is wrong gives TEXT_DAMAGED, also a link or a named pipe in the file's
// place, which is never followed or read.
model::Result<OpenedFile> open_file(const Key& key, const std::filesystem::path& path);
model::Result<FileHeader> read_header(const Key& key, const std::filesystem::path& path);

// Authenticates the whole container and writes the item's bytes to the sink, one authenticated
// frame at a time. On failure the memory sink is cut back to what it held before; a file sink
// may hold earlier frames' bytes, and removing that file is the caller's. A failed write to the
// file sink gives the system's message (kind NoSpace when full).
model::Result<FileHeader> decrypt_file(const Key& key, const std::filesystem::path& path, std::string& sink);
model::Result<FileHeader> decrypt_file(const Key& key, const std::filesystem::path& path, FileWriter& sink);

}  // namespace velunor::crypto
