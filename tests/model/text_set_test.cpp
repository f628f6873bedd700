/*
 * Checks that a set of texts ignores repeated inserts, compares exact bytes and keeps its answers
 * right while it grows.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/text_set.hpp"

namespace velunor::model {
namespace {

TEST(TextSet, holds_each_text_once_and_tells_texts_apart_byte_by_byte) {
  TextSet set;
  // Seven inserts leave five texts, as foto.jpg|40000 and a come twice; the empty text counts as
  // one.
  for (const char* t : {"foto.jpg|40000", "", "a", "ab", "foto.jpg|40000", "Ä|1", "a"}) set.insert(t);
  EXPECT_EQ(set.size(), 5u);
  struct Case {
    const char* text;
    bool held;
  };
  for (const Case c : {Case{"foto.jpg|40000", true}, Case{"", true}, Case{"a", true}, Case{"ab", true},
                       Case{"Ä|1", true}, Case{"b", false}, Case{"foto.jpg|4000", false},
                       Case{"FOTO.JPG|40000", false}, Case{"ä|1", false}, Case{"abc", false}})
    EXPECT_EQ(set.contains(c.text), c.held) << c.text;
}

// Beyond the room it was made for the set grows and still finds every text, and only those.
TEST(TextSet, grows_beyond_its_first_room) {
  TextSet set(4);
  for (int i = 0; i < 20000; ++i) set.insert("key|" + std::to_string(i * 2));
  EXPECT_EQ(set.size(), 20000u);
  int found = 0, strays = 0;
  // Just the even numbers were inserted, so a hit on an odd one is a stray. The choice in brackets
  // picks the counter that the result, 0 or 1, is added to.
  for (int i = 0; i < 40000; ++i) (i % 2 == 0 ? found : strays) += set.contains("key|" + std::to_string(i));
  EXPECT_EQ(found, 20000);
  EXPECT_EQ(strays, 0);
}

}  // namespace
}  // namespace velunor::model
