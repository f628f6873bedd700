// The provider's failure is known by the line the tool prints, not by words inside a message.
#include <gtest/gtest.h>

#include "devices/adb/adb_device.hpp"
#include "devices/adb/bridge.hpp"
#include "devices/adb/fake_adb.hpp"
#include "devices/adb/records.hpp"

namespace velunor::devices::adb {
namespace {

using model::Message;
using test::FakeAdb;
using test::fixture;

// The search for a refusal goes line by line and stops mattering at the first row. "WARNING:
// linker" is passed over and the error line after it becomes the result, behind the German
// sentence. Once a "Row:" line has come, the same text is data, even where a line feed in a value
// puts it at the start of a line.
TEST(ProviderRefusal, only_the_tools_own_line_before_the_rows_counts) {
  const std::string refused = "Das Handy erlaubt den Zugriff nicht: Error while accessing provider:content://sms";
  const struct {
    const char* name;
    std::string out;
    std::optional<std::string> refusal;
  } cases[] = {
      {"the tool's refusal", fixture("provider_denied.txt"), refused},
      {"after a header line", "WARNING: linker\nError while accessing provider:content://sms\n", refused},
      {"inside a value", "Row: 0 address=1, body=Error while accessing provider:content://sms\n", std::nullopt},
      {"a value's own line", "Row: 0 address=1, body=Sieh mal:\nError while accessing provider:content://sms\n",
       std::nullopt},
      {"an exception without rows", "java.lang.IllegalArgumentException: Unknown URI\n",
       "Das Handy erlaubt den Zugriff nicht: java.lang.IllegalArgumentException: Unknown URI"},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_refusal(c.out), c.refusal) << c.name;
}

TEST(ProviderRefusal, a_message_quoting_the_providers_error_is_read_like_any_other) {
  FakeAdb phone;
  AdbDevice dev{DeviceInfo{.id = phone.serial(), .name = "Testhandy"}};
  // The second body spans three lines, because a value of the last column runs to the next "Row:"
  // line or the end of the output. Taking one of those lines for a refusal would lose both
  // messages.
  phone.shell(query_command(URI_SMS, MESSAGE_COLUMNS),
              std::string("Row: 0 address=+491701, date=1700000000000, type=1, read=1, body=Die App sagt: Error while "
               "accessing provider:content://sms\n"
               "Row: 1 address=+491702, date=1700000100000, type=2, read=1, body=Kopiert:\n"
               "Error while accessing provider:content://sms\n"
               "java.lang.SecurityException: Permission Denial\n"));
  auto r = dev.read_records(ContentType::Messages, Ctx());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // The first flag comes from type (1 gives false, 2 gives true), the second from read. The final
  // line feed of the output is not part of the last body.
  EXPECT_EQ(*r, Records(std::vector<Message>{
                    {"+491701", "Die App sagt: Error while accessing provider:content://sms", 1700000000000,
                     false, true},
                    {"+491702",
                     "Kopiert:\nError while accessing provider:content://sms\njava.lang.SecurityException: Permission "
                     "Denial",
                     1700000100000, true, true},
                }));
}

}  // namespace
}  // namespace velunor::devices::adb
