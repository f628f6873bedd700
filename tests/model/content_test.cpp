/*
 * Fixes the table of content kinds and the behaviour of the Records container. The first test ties
 * the order of ALL_KINDS to the numbers, labels, keys and export file names; the others check that
 * a Records value reports its kind from the list it holds, and that copying it copies the nested
 * vectors.
 */
#include <gtest/gtest.h>

#include "model/content.hpp"
#include "model/records.hpp"

namespace velunor::model {
namespace {

TEST(Content, kinds_have_their_labels_keys_and_exports_in_order) {
  struct Row {
    ContentType kind;
    const char *label, *key, *export_file;
  };
  // The row index is also the expected number, so reordering the kinds or inserting one in the
  // middle fails here. An empty export_file marks a kind that has no export file name.
  const Row rows[] = {
      {ContentType::Contacts, "Kontakte", "kontakte", "kontakte.vcf"},
      {ContentType::Calendar, "Kalender", "kalender", "kalender.ics"},
      {ContentType::Messages, "Nachrichten", "nachrichten", "nachrichten.txt"},
      {ContentType::Calls, "Anrufprotokolle", "anrufe", "anrufe.txt"},
      {ContentType::Pictures, "Bilder", "bilder", ""},
      {ContentType::Videos, "Videos", "videos", ""},
      {ContentType::Music, "Musik", "musik", ""},
      {ContentType::Documents, "Dokumente", "dokumente", ""},
      {ContentType::Apps, "Apps", "apps", ""},
      {ContentType::Bookmarks, "Lesezeichen", "lesezeichen", ""},
  };
  // Must be fatal: the loop below indexes rows by the size of ALL_KINDS.
  ASSERT_EQ(std::size(rows), ALL_KINDS.size());
  for (std::size_t i = 0; i < ALL_KINDS.size(); ++i) {
    EXPECT_EQ(ALL_KINDS[i], rows[i].kind);
    EXPECT_EQ(number(rows[i].kind), static_cast<int>(i));
    EXPECT_EQ(label(rows[i].kind), rows[i].label);
    EXPECT_EQ(key(rows[i].kind), rows[i].key);
    EXPECT_EQ(export_file(rows[i].kind), rows[i].export_file);
  }
}

TEST(Records, empty_list_of_a_non_record_kind_is_contacts) {
  for (ContentType k : ALL_KINDS) {
    Records r = Records::empty(k);
    EXPECT_EQ(r.len(), 0u);
    const ContentType expected = is_record_kind(k) ? k : ContentType::Contacts;
    EXPECT_EQ(r.kind(), expected) << number(k);
  }
}

TEST(Records, tag_is_the_kind_and_values_copy_deeply) {
  Contact c{.name = "A", .phones = {"1", "2"}, .phone_types = {3}};
  Records r(std::vector<Contact>{c});
  Records copy = r;
  // Grows the copy's phone list; the original must still have two numbers.
  std::get<0>(copy.data)[0].phones.push_back("3");
  EXPECT_EQ(std::get<0>(r.data)[0].phones.size(), 2u);
  EXPECT_EQ(Records(std::vector<CallEntry>{{.number = "1", .kind = 5}}).kind(), ContentType::Calls);
  // The position of a list in the variant is part of the contract: contacts are 0, events 1 and
  // calls 3.
  EXPECT_EQ(std::get<3>(Records(std::vector<CallEntry>{{.kind = 5}}).data)[0].kind, 5);
  Event e{.start_ms = 10, .end_ms = 5};
  EXPECT_EQ(std::get<1>(Records(std::vector<Event>{e}).data)[0].end_ms, 5);
}

}  // namespace
}  // namespace velunor::model
