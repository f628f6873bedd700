/*
 * Maps a system error code to the user's text and error kind, testing for a full disk before using
 * the system's message.
 */
#include "model/file_error.hpp"

#include "platform/disk.hpp"

namespace velunor::model {

std::string io_text(const std::error_code& ec) {
  if (platform::is_disk_full(ec)) return std::string(TEXT_DISK_FULL);
  return ec.message();
}

Error io_error(const std::error_code& ec) {
  return Error(io_text(ec), platform::is_disk_full(ec) ? ErrorKind::NoSpace : ErrorKind::Other);
}

}  // namespace velunor::model
