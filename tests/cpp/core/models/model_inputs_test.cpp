#include "core/models/model_inputs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pellar::core::models {
namespace {

using datasets::CodedValues;
using datasets::Table;
using datasets::TableColumn;

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

TableColumn coded(std::string name, CodedValues values) {
  TableColumn column = TableColumn::categorical(std::move(name), {0, 1, 0}, {"1", "2"}, {0, 0});
  if (values == CodedValues::kTexts) column.set_plain_texts(true);
  if (values == CodedValues::kNumbers) column.set_coded_values(values, {1.0, 2.0});
  return column;
}

TEST(FirstUnfittableColumn, FindsTheFirstColumnOfTextsOrObjects) {
  struct Case {
    std::string what;
    std::vector<CodedValues> categories;  // one categorical column each, after the numbers
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"numbers and date-times only", {}, std::nullopt},
      {"categories of numbers", {CodedValues::kNumbers}, std::nullopt},
      {"texts after the numbers", {CodedValues::kNumbers, CodedValues::kTexts}, 3},
      {"other objects", {CodedValues::kOther, CodedValues::kTexts}, 2},
  };
  for (const Case& c : cases) {
    Table table;
    table.add(TableColumn::own_float64("income", {1.5, std::numeric_limits<double>::quiet_NaN(), 3.0}));
    table.add(TableColumn::own_datetime("opened", {0, kNaT, 86'400'000'000'000}));
    for (std::size_t k = 0; k < c.categories.size(); ++k) table.add(coded("c" + std::to_string(k), c.categories[k]));
    EXPECT_EQ(first_unfittable_column(table), c.expected) << c.what;
  }
}

TEST(UnfittableFeatureMessage, NamesTheModelAndTheFeature) {
  const std::string texts = unfittable_feature_message("RandomForest", "city", true);
  EXPECT_EQ(texts,
            "The default model RandomForest is trained on numbers only, and the feature \"city\" holds texts: encode "
            "it first, or give a model that encodes it (for example a scikit-learn pipeline with an encoder for that "
            "column).");
  EXPECT_NE(unfittable_feature_message("LogisticRegression", "opened", false).find("values that are no numbers"),
            std::string::npos);
}

}  // namespace
}  // namespace pellar::core::models
