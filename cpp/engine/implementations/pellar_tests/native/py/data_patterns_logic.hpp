#pragma once

#include "common/py/nb.hpp"
#include "engine/interfaces/py/contracts.hpp"

namespace pellar::engine::implementations::pellar_tests::native::py {

inline constexpr const char* kDataPatternsLogicModule =
    "pellar_navlet.engine.implementations.pellar_tests.native.data_patterns_logic";

// The native test "pandas_logic_test": the rows of a scanned table that violate a logical
// rule over its columns. The rule is read once by the condition language (with list
// membership) and evaluated natively into a row mask, missing values following pandas'
// query rules; a rule outside the language is refused and nothing else evaluates it.
class PandasLogicTest : public interfaces::py::PellarV2Test {
 public:
  static constexpr const char* kName = "pandas_logic_test";

  /// (segments table, issues table, issue summary table) for the table of `dataset`.
  nb::object call(nb::handle dataset, const std::string& rule_logic) const;
};

}  // namespace pellar::engine::implementations::pellar_tests::native::py
