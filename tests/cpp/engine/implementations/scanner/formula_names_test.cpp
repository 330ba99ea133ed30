#include "engine/implementations/scanner/formula_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::engine::implementations::scanner {
namespace {

using Names = std::vector<std::string>;

TEST(FormulaColumns, EachSideReadsTheTableColumnsItNames) {
  const Names table = {"applicant", "age", "region", "income", "defaulted", "log", "C"};
  struct Case {
    const char* formula;
    Names labels;
    Names features;
  };
  const Case cases[] = {
      {"income ~ age + C(region)", {"income"}, {"age", "region"}},
      {"defaulted ~ np.log(income) + age:region - 1", {"defaulted"}, {"income", "age", "region"}},
      // A name a bracket follows is a function's, even where the table has a column of it.
      {"defaulted ~ log (income) + C(region) + log", {"defaulted"}, {"income", "region", "log"}},
      {"defaulted~age+age*income", {"defaulted"}, {"age", "income"}},
      // A label named on the right as well is a label only; a literal is no name.
      {"income ~ income + age + I(age ** 2) + C(region, Treatment('north'))", {"income"}, {"age", "region"}},
      {"Q('income') ~ Q(\"age\") + Q( 'region')", {"income"}, {"age", "region"}},
      {"income ~ unknown + 2", {"income"}, {}},
      {"age + income", {}, {"age", "income"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    const FormulaColumns read = formula_columns(c.formula, table);
    EXPECT_EQ(read.labels, c.labels) << c.formula;
    EXPECT_EQ(read.features, c.features) << c.formula;
  }
}

TEST(FormulaColumns, NamesWithDotsAndDigitsAreWholeWords) {
  const Names table = {"x.1", "x", "y2", "y"};
  const FormulaColumns read = formula_columns("y2 ~ x.1 + 3.5 * x", table);
  EXPECT_EQ(read.labels, Names{"y2"});
  EXPECT_EQ(read.features, (Names{"x.1", "x"}));
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
