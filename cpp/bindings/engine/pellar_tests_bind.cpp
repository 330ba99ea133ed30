/*
 * Binds the two native data tests, ZScore and PandasLogicTest, as subclasses of PellarV2Test and
 * puts one instance of each into a lookup table for Python. Binding comes first because the table
 * reads `name` from the finished classes and then calls them. PellarV2Test must already be
 * registered with nanobind, and `engine.implementations` must already exist.
 */
#include "bindings/nb_common.hpp"
#include "engine/implementations/pellar_tests/native/py/data_patterns_logic.hpp"
#include "engine/implementations/pellar_tests/native/py/univariate.hpp"
#include "engine/interfaces/py/contracts.hpp"

namespace pellar::bindings::engine_pellar_tests_bind {
namespace {

using engine::implementations::pellar_tests::native::py::PandasLogicTest;
using engine::implementations::pellar_tests::native::py::ZScore;
using engine::interfaces::py::PellarV2Test;
namespace native = engine::implementations::pellar_tests::native::py;

nb::object bind_z_score(nb::module_& m) {
  nb::class_<ZScore, PellarV2Test> cls(m, "ZScore", "Finds the values of numeric columns beyond a z-score threshold.");
  // Defining its own `__init__` replaces the inherited one, so the base's abstract-member check is
  // not run for this class. The same holds for PandasLogicTest.
  cls.def(nb::init<>())
      .def("__call__", &ZScore::call, "dataset"_a.none(), "threshold"_a = 3.0,
           "Runs the test on the data state `dataset`; answers (None, issues, issue summary).")
      .def_static("_get_relevant_columns", &ZScore::get_relevant_columns, "data"_a);
  cls.attr("name") = ZScore::kName;
  set_public_module(cls, native::kUnivariateModule);
  return cls;
}

nb::object bind_logic_test(nb::module_& m) {
  nb::class_<PandasLogicTest, PellarV2Test> cls(m, "PandasLogicTest", "Finds the rows that violate a logical rule.");
  // Further named arguments are accepted and dropped: a call with `rule_logic="a > 1", extra=2`
  // runs just the rule. ZScore takes no kwargs, so there an unknown name raises TypeError.
  cls.def(nb::init<>())
      .def(
          "__call__",
          [](const PandasLogicTest& self, nb::handle dataset, const std::string& rule_logic, nb::kwargs) {
            return self.call(dataset, rule_logic);
          },
          "dataset"_a.none(), "rule_logic"_a, "kwargs"_a,
          "Runs the rule on the data state `dataset`; answers (segments, issues, issue summary).");
  cls.attr("name") = PandasLogicTest::kName;
  set_public_module(cls, native::kDataPatternsLogicModule);
  return cls;
}

}  // namespace

void bind_engine_pellar_tests(nb::module_& engine) {
  // Looks the submodule up instead of creating it, so a missing `implementations` raises
  // AttributeError here.
  nb::module_ implementations = nb::borrow<nb::module_>(engine.attr("implementations"));
  nb::module_ tests = def_submodule(implementations, "pellar_tests");
  nb::module_ native_module = def_submodule(tests, "native");
  nb::module_ data_patterns = def_submodule(native_module, "data_patterns_logic");
  nb::object logic = bind_logic_test(data_patterns);
  nb::module_ univariate = def_submodule(native_module, "univariate");
  nb::object z_score = bind_z_score(univariate);
  // One shared instance per native test, keyed by the class's own name.
  nb::module_ mappings = def_submodule(tests, "pellar_test_mappings");
  nb::dict registry;
  // Names must be unique, because a second entry with an equal name would replace the first
  // without an error.
  registry[z_score.attr("name")] = z_score();
  registry[logic.attr("name")] = logic();
  mappings.attr("PELLAR_TEST_MAPPING") = registry;
}

}  // namespace pellar::bindings::engine_pellar_tests_bind
