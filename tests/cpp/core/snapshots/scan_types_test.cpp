#include "core/snapshots/scan_types.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pellar::core::snapshots {
namespace {

TEST(ScanTypes, StoredTextsAreTheNamesSpacedOutButForTheLaterKinds) {
  // The later kinds keep their names as stored texts; every other kind's underscores are spaces.
  const std::set<std::string> kept = {"DISTRIBUTION_CHANGE", "DUPLICATE_ROWS", "MIXED_DATATYPES"};
  std::set<std::string> names, values;
  for (const ScanTypeEntry& entry : scan_types()) {
    std::string spaced = entry.name;
    if (!kept.contains(spaced)) {
      for (char& c : spaced) c = c == '_' ? ' ' : c;
    }
    EXPECT_EQ(entry.value, spaced);
    names.insert(entry.name);
    values.insert(entry.value);
  }
  EXPECT_EQ(names.size(), scan_types().size());
  EXPECT_EQ(values.size(), scan_types().size());
  EXPECT_TRUE(names.contains("ACCURACY_METRICS_RCA"));
  EXPECT_TRUE(names.contains("MISSING_DATA"));
}

}  // namespace
}  // namespace pellar::core::snapshots
