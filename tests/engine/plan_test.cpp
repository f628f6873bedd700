/*
 * Checks how files are grouped, matched and selected before a transfer. folder_of() names the
 * group a path belongs to, file_key() reduces a file to what is compared, and split_new() uses
 * such a key to part new files from those the target has. TypePlan then sums files per group and
 * leaves out the excluded groups when asked for the chosen ones. The prefix test for system apps
 * stands apart from this.
 */
#include <gtest/gtest.h>

#include "engine/plan.hpp"
#include "model/apps.hpp"

namespace velunor::engine {
namespace {

TEST(FolderOf, groups_by_first_two_parts) {
  // The last part is the file name and never joins the group; backslashes count as slashes. An
  // empty part still counts as one of the two, so "DCIM//foto_000.jpg" gives "DCIM/".
  const std::pair<const char*, const char*> cases[] = {
      {"foto_000.jpg", "(Hauptordner)"},
      {"", "(Hauptordner)"},
      {"DCIM/foto_000.jpg", "DCIM"},
      {"DCIM/Camera/2024/foto_000.jpg", "DCIM/Camera"},
      {"DCIM//foto_000.jpg", "DCIM/"},
      {"DCIM\\Camera\\x.jpg", "DCIM/Camera"},
      {"Music\\a.mp3", "Music"},
  };
  for (const auto& [rel, group] : cases) EXPECT_EQ(folder_of(rel), group) << rel;
}

TEST(FileKey, lower_cased_last_segment_and_size) {
  EXPECT_EQ(file_key({"DCIM/Camera/foto_000.jpg", "", 40000}), "foto_000.jpg|40000");
  EXPECT_EQ(file_key({"DCIM\\Camera\\FOTO.JPG", "", 1}), "foto.jpg|1");
  // Lower-casing has to cover umlauts too, not just ASCII letters.
  EXPECT_EQ(file_key({"Ärger/ÖL.PNG", "", 0}), "öl.png|0");
}

TEST(SplitNew, keeps_source_order_in_both_lists) {
  auto source = std::vector<FileItem>{{"a/X.jpg", "", 5}, {"b/y.jpg", "", 5}, {"c/x.jpg", "", 5}, {"d/x.jpg", "", 6}};
  // One target entry marks every source file with the same key: both a/X.jpg and c/x.jpg become
  // duplicates, while d/x.jpg stays new because its size is 6.
  auto target = std::vector<FileItem>{{"x.JPG", "", 5}};
  auto split = split_new(source, target, file_key);
  ASSERT_EQ(split.fresh.size(), 2u);
  EXPECT_EQ(split.fresh[0].rel, "b/y.jpg");
  EXPECT_EQ(split.fresh[1].rel, "d/x.jpg");
  ASSERT_EQ(split.duplicates.size(), 2u);
  EXPECT_EQ(split.duplicates[0].rel, "a/X.jpg");
  EXPECT_EQ(split.duplicates[1].rel, "c/x.jpg");
}

TEST(TypePlan, stats_and_chosen_values_follow_hidden_groups) {
  auto plan = TypePlan::empty(ContentType::Pictures, Support::yes());
  plan.files = {{"DCIM/Camera/a.jpg", "", 10}, {"b.jpg", "", 1}, {"DCIM/Camera/c.jpg", "", 20}, {"Bilder/d.jpg", "", 5}};
  plan.count = 4;
  plan.refresh_stats();
  // Groups are sorted by name, and "(" sorts before letters, so the main folder comes first here.
  const std::vector<FolderStat> want = {{"(Hauptordner)", 1, 1}, {"Bilder", 1, 5}, {"DCIM/Camera", 2, 30}};
  EXPECT_EQ(plan.stats, want);
  EXPECT_EQ(plan.chosen_count(), 4u);
  EXPECT_EQ(plan.chosen_bytes(), 36u);

  plan.excluded = {"DCIM/Camera"};
  EXPECT_EQ(plan.chosen_count(), 2u);
  EXPECT_EQ(plan.chosen_bytes(), 6u);
  // The items are references into plan.files, so they are valid only while that list lives
  // unchanged.
  auto chosen = plan.chosen_items();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].get().rel, "b.jpg");
  EXPECT_EQ(chosen[1].get().rel, "Bilder/d.jpg");

  plan.excluded = {"(Hauptordner)", "Bilder", "DCIM/Camera"};
  EXPECT_EQ(plan.chosen_count(), 0u);
  EXPECT_EQ(plan.count, 4u);
}

TEST(TypePlan, record_kinds_count_without_stats) {
  auto plan = TypePlan::empty(ContentType::Contacts, Support::hint("x"));
  EXPECT_EQ(plan.support, Support::hint("x"));
  EXPECT_FALSE(plan.records || plan.error || plan.chosen);
  plan.count = 7;
  // Records have no folders, so an excluded group takes nothing away from their count.
  plan.excluded = {"(Hauptordner)"};
  EXPECT_EQ(plan.chosen_count(), 7u);
  EXPECT_EQ(plan.chosen_bytes(), 0u);
}

TEST(SystemApps, twenty_eight_prefixes_compared_byte_wise) {
  ASSERT_EQ(model::SYSTEM_APP_PREFIXES.size(), 28u);
  EXPECT_EQ(model::SYSTEM_APP_PREFIXES.front(), "com.samsung.");
  EXPECT_EQ(model::SYSTEM_APP_PREFIXES[7], "com.mi.");
  EXPECT_EQ(model::SYSTEM_APP_PREFIXES[19], "com.sony.");
  EXPECT_EQ(model::SYSTEM_APP_PREFIXES.back(), "android.");
  // The closing dot of a prefix matters: "com.mi." must not catch com.mixer.app, and plain
  // "android" does not match "android.". Case matters as well.
  const std::pair<const char*, bool> cases[] = {
      {"com.android.chrome", true}, {"android.ext.services", true}, {"com.sec.android.app", true},
      {"com.transsion.x", true},    {"com.Android.chrome", false},   {"com.mixer.app", false},
      {"com.sonyx.app", false},     {"de.beispiel.app", false},      {"android", false},
  };
  for (const auto& [name, system] : cases) EXPECT_EQ(model::is_system_app(name), system) << name;
}

}  // namespace
}  // namespace velunor::engine
