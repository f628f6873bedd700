/*
 * Checks how connected portable devices are found and described, using an in-memory device manager
 * in place of the system's. A device path is turned into an instance id, which leads to the parent
 * entry holding the serial number. The caller owns the cache and passes it to every call of
 * discover(). Phones that are ready go into it and are not opened again, while locked or failing
 * ones are described anew each time.
 */
#include <gtest/gtest.h>

#include "devices/wpd/wpd_device.hpp"
#include "support/portable_memory.hpp"

namespace velunor::devices::wpd {
namespace {

using platform::portable::Failure;
using platform::portable::MemoryManager;

const std::string GUID = "#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
const std::string PHONE = "\\\\?\\usb#vid_1234&pid_5678&mi_00#6&abc&0&0000" + GUID;
// The form expected for PHONE: prefix and interface GUID removed, each "#" turned into a
// backslash, and everything in upper case. The fake manager's parent table is keyed by it.
const std::string PHONE_INSTANCE = "USB\\VID_1234&PID_5678&MI_00\\6&ABC&0&0000";
const std::string UNLOCK = "Entsperren Sie das Handy und erlauben Sie den Zugriff auf die Dateien.";

TEST(WpdDiscover, instance_id_of_a_device_path) {
  // For "a#{b}#{c}" the cut at the last "#{" leaves "a#{b}", and replacing "#" and raising the
  // case then gives "A\{B}".
  const std::pair<std::string, std::string> cases[] = {
      {PHONE, PHONE_INSTANCE},
      {"\\\\?\\\\\\?\\usb#vid_1&pid_2#x" + GUID, "USB\\VID_1&PID_2\\X"},  // every leading prefix goes
      {"usb#vid_1&pid_2#sn", "USB\\VID_1&PID_2\\SN"},                     // no "#{": taken whole
      {"a#{b}#{c}", "A\\{B}"},                                            // cut at the last "#{"
      {"swd#wpdbusenum#{x}", "SWD\\WPDBUSENUM"},
  };
  for (const auto& [id, instance] : cases) EXPECT_EQ(instance_id_of(id), instance) << id;
}

TEST(WpdDiscover, describes_usb_phones_and_caches_only_ready_ones) {
  MemoryManager mgr;
  auto& phone = mgr.add_device(PHONE, "Pixel 7");
  phone.model = "GP4BC";
  mgr.add_storage(phone, 100, 40);
  mgr.add_storage(phone, 20, 5);
  // The explicit length of 33 keeps the zero byte and the text after it, which a plain literal
  // would lose. The serial must stop at that zero, giving "SN0001".
  mgr.parents[PHONE_INSTANCE] = std::string("USB\\VID_1234&PID_5678\\SN0001\0rest", 33);
  mgr.add_device("\\\\?\\swd#wpdbusenum#_##?#storage#volume" + GUID);             // not over USB
  mgr.add_device("\\\\?\\usb#vid_05ac&pid_12a8#00008030" + GUID, "iPhone");      // Apple
  // No parent is registered for this phone, so its serial stays empty.
  const std::string nameless = "\\\\?\\usb#vid_2222&pid_1#n1" + GUID;
  mgr.add_storage(mgr.add_device(nameless, ""), 1, 1);
  const std::string unnamed = "\\\\?\\usb#vid_2222&pid_2#n2" + GUID;
  auto& no_name = mgr.add_device(unnamed, std::nullopt);
  no_name.model.reset();
  mgr.add_storage(no_name, 1, 0);

  std::map<std::string, DeviceInfo> cache;
  const auto found = discover(cache, mgr);
  // Capacity and free space are summed over both storages: 100 + 20 = 120 and 40 + 5 = 45.
  DeviceInfo pixel{PHONE, "Pixel 7", "GP4BC", "", "SN0001", DevState::ready(), 120, 45, DeviceKind::Wpd};
  // Five devices were added, and the one not on USB and the iPhone are left out.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], pixel);
  EXPECT_EQ(found[1].name, "Handy");
  EXPECT_EQ(found[1].serial, "");
  EXPECT_EQ(found[2].name, "Handy");
  EXPECT_EQ(found[2].model, "");
  EXPECT_TRUE(found[2].state.is_ready());
  EXPECT_EQ(mgr.last_client_name, "Velunor");
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.at(PHONE), pixel);
  EXPECT_EQ(phone.open_sessions, 0);

  // Served from the cache: the phone is not opened again and changes are not seen.
  phone.friendly_name = "Umbenannt";
  EXPECT_EQ(discover(cache, mgr), found);
  EXPECT_EQ(phone.opens, 1);
}

TEST(WpdDiscover, a_locked_phone_is_described_again_until_unlocked) {
  MemoryManager mgr;
  auto& phone = mgr.add_device(PHONE, "Pixel 7");
  std::map<std::string, DeviceInfo> cache;

  auto found = discover(cache, mgr);  // no storage shown
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].state, DevState::attention(UNLOCK));
  EXPECT_EQ(found[0].total_bytes, 0u);
  EXPECT_TRUE(cache.empty());

  const std::string storage = mgr.add_storage(phone, 0, 0);  // a storage of no capacity
  EXPECT_EQ(discover(cache, mgr)[0].state, DevState::attention(UNLOCK));
  // The storage now has capacity, but listing the device's children fails, so the phone still
  // counts as locked and reports 0 bytes.
  phone.objects.at(storage).storage.capacity = 500;
  phone.objects.at(std::string(platform::portable::DEVICE_OBJECT_ID)).children_fail = Failure{"", 1};
  EXPECT_EQ(discover(cache, mgr)[0].state, DevState::attention(UNLOCK));
  EXPECT_EQ(discover(cache, mgr)[0].total_bytes, 0u);
  phone.objects.at(std::string(platform::portable::DEVICE_OBJECT_ID)).children_fail.reset();

  found = discover(cache, mgr);
  EXPECT_TRUE(found[0].state.is_ready());
  EXPECT_EQ(found[0].total_bytes, 500u);
  EXPECT_TRUE(cache.contains(PHONE));
  // Each of the five calls so far opened the phone, because none of the first four put it in the
  // cache.
  EXPECT_EQ(phone.opens, 5);

  // A phone that cannot be opened carries the open error and is not cached either.
  cache.clear();
  // The cache was emptied first, since a cached entry would hide this failure.
  phone.open_fail = Failure{"Das Gerät wird verwendet.", 0x800700AA};
  found = discover(cache, mgr);
  EXPECT_EQ(found[0].state,
            DevState::attention("Gerät lässt sich nicht öffnen: Das Gerät wird verwendet. (0x800700AA)"));
  EXPECT_EQ(found[0].name, "Pixel 7");
  EXPECT_TRUE(cache.empty());
}

TEST(WpdDiscover, no_devices_or_no_device_manager) {
  MemoryManager mgr;
  std::map<std::string, DeviceInfo> cache{{"old", DeviceInfo{}}};
  EXPECT_TRUE(discover(cache, mgr).empty());
  mgr.add_storage(mgr.add_device(PHONE), 1, 1);
  // A failing device list looks the same to the caller as having no devices: an empty result
  // without an error.
  mgr.list_fail = Failure{"", 0x80004005};
  EXPECT_TRUE(discover(cache, mgr).empty());
  EXPECT_EQ(cache.size(), 1u);  // entries stay until the caller empties the cache
}

}  // namespace
}  // namespace velunor::devices::wpd
