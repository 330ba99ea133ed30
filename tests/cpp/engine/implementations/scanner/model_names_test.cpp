#include "engine/implementations/scanner/model_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::implementations::scanner {
namespace {

constexpr ModelBinding kModel = ModelBinding::kModel;
constexpr ModelBinding kResults = ModelBinding::kFitResults;

/// The name a model ends with when the variables are met in this order.
std::optional<std::string> name_after(const std::vector<std::pair<std::string, ModelBinding>>& met) {
  std::optional<std::string> name;
  std::optional<ModelBinding> by;
  for (const auto& [variable, holds] : met) {
    if (!names_model(by, holds)) continue;
    name = variable;
    by = holds;
  }
  return name;
}

TEST(ModelNames, TheFitResultsNameTheModelOverTheModelItself) {
  struct Case {
    std::vector<std::pair<std::string, ModelBinding>> met;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      // `model = LogisticRegression().fit(X, y)`: the fit returns the model.
      {{{"model", kModel}}, "model"},
      {{{"model", kModel}, {"same", kModel}}, "model"},
      // `res = smf.ols(...).fit()`: only the results are bound.
      {{{"res", kResults}}, "res"},
      // `m = smf.ols(...)` then `res = m.fit()`: the results win, met after the model.
      {{{"m", kModel}, {"res", kResults}}, "res"},
      {{{"res", kResults}, {"m", kModel}}, "res"},
      // `m = sm.OLS(y, X)` then `m.fit()`: the results are never bound.
      {{{"m", kModel}}, "m"},
      // The first variable holding the results keeps the name.
      {{{"m", kModel}, {"res", kResults}, {"again", kResults}, {"other", kModel}}, "res"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(name_after(c.met), c.name);
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
