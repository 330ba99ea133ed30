#include "engine/entities/scanner/feature_names.hpp"

#include <gtest/gtest.h>

namespace pellar::engine::entities::scanner {
namespace {

using Names = std::vector<std::string>;

TEST(FeatureNames, ColumnsAreNumberedWithTheValuesKind) {
  EXPECT_EQ(numbered_feature_names("ndarray_", "int64", 1, 3),
            (Names{"ndarray_int64_col1", "ndarray_int64_col2", "ndarray_int64_col3"}));
  EXPECT_EQ(numbered_feature_names("tensor_", "float32", 0, 0), (Names{"tensor_float32_col0"}));
  EXPECT_TRUE(numbered_feature_names("tensor_", "float32", 0, -1).empty());
}

TEST(FeatureNames, FlattenedColumnsCountFromZero) {
  EXPECT_EQ(flattened_column_labels(3), (Names{"col_0", "col_1", "col_2"}));
  EXPECT_TRUE(flattened_column_labels(0).empty());
}

}  // namespace
}  // namespace pellar::engine::entities::scanner
