/*
 * Feeds error codes, first hand-built and then one from a real failing write, through io_error and
 * checks that out-of-space codes get one fixed text and NoSpace, while the rest keep their own
 * message and Other.
 */
#include "model/file_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/file.hpp"

namespace velunor::model {
namespace {

TEST(FileError, a_full_disk_gets_the_programs_text_everything_else_the_systems) {
  struct Case {
    std::error_code ec;
    const char* text;  // nullptr: the system's message
    ErrorKind kind;
  };
  // The two full-disk rows differ in errno and in category, so a match on ENOSPC alone or on just
  // one category fails here.
  const Case cases[] = {
      {std::error_code(ENOSPC, std::generic_category()), "Nicht genügend Speicher am ausgewählten Ziel",
       ErrorKind::NoSpace},
      {std::error_code(EDQUOT, std::system_category()), "Nicht genügend Speicher am ausgewählten Ziel",
       ErrorKind::NoSpace},
      {std::make_error_code(std::errc::permission_denied), nullptr, ErrorKind::Other},
      {std::make_error_code(std::errc::no_such_file_or_directory), nullptr, ErrorKind::Other},
  };
  for (const auto& c : cases) {
    const Error e = io_error(c.ec);
    EXPECT_EQ(e.text, c.text ? std::string(c.text) : c.ec.message()) << c.ec;
    EXPECT_EQ(io_text(c.ec), e.text) << c.ec;
    EXPECT_EQ(e.kind, c.kind) << c.ec;
  }
}

TEST(FileError, a_real_write_to_a_full_device_reads_as_a_full_disk) {
  // Linux lets this device be opened for writing and fails the write itself with ENOSPC.
  auto full = platform::File::open("/dev/full", platform::OpenMode::Write);
  ASSERT_TRUE(full) << full.error().message();
  const std::string block(64 * 1024, 'x');
  const std::error_code ec = full->write(block);
  ASSERT_TRUE(ec);
  EXPECT_EQ(io_error(ec), Error("Nicht genügend Speicher am ausgewählten Ziel", ErrorKind::NoSpace));
}

}  // namespace
}  // namespace velunor::model
