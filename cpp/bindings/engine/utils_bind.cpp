#include <nanobind/operators.h>

#include "bindings/nb_common.hpp"
#include "engine/utils/py/unique_columns.hpp"
#include "engine/utils/semantic_version.hpp"

namespace pellar::bindings {
namespace {

using engine::utils::SemanticVersion;

constexpr const char* kSemanticVersion = "pellar_navlet.engine.utils.semantic_version";

void bind_semantic_version(nb::module_& module) {
  nb::class_<SemanticVersion> version(module, "PellarSemanticVersion",
                                      "A semantic version (Semantic Versioning 2.0.0), written as its text.");
  version
      .def(nb::init<>())
      .def_static("validate_from_str", &SemanticVersion::parse, "value"_a, "Parse a version text strictly.")
      .def_static("parse", &SemanticVersion::parse, "value"_a, "Parse a version text strictly.")
      .def_prop_ro("major", &SemanticVersion::major)
      .def_prop_ro("minor", &SemanticVersion::minor)
      .def_prop_ro("patch", &SemanticVersion::patch)
      .def_prop_ro("prerelease",
                   [](const SemanticVersion& v) -> nb::object {
                     return v.prerelease().empty() ? nb::none() : nb::object(nb::str(v.prerelease().c_str()));
                   })
      .def_prop_ro("build",
                   [](const SemanticVersion& v) -> nb::object {
                     return v.build().empty() ? nb::none() : nb::object(nb::str(v.build().c_str()));
                   })
      .def("__str__", &SemanticVersion::text)
      .def("__repr__", [](const SemanticVersion& v) { return "PellarSemanticVersion('" + v.text() + "')"; })
      .def("__eq__",
           [](const SemanticVersion& v, nb::handle other) {
             return nb::isinstance<SemanticVersion>(other) && v == nb::cast<const SemanticVersion&>(other);
           })
      .def("__hash__", [](const SemanticVersion& v) { return std::hash<std::string>{}(v.text()); })
      .def("__lt__", [](const SemanticVersion& a, const SemanticVersion& b) { return a.compare(b) < 0; })
      .def("__le__", [](const SemanticVersion& a, const SemanticVersion& b) { return a.compare(b) <= 0; })
      .def("__gt__", [](const SemanticVersion& a, const SemanticVersion& b) { return a.compare(b) > 0; })
      .def("__ge__", [](const SemanticVersion& a, const SemanticVersion& b) { return a.compare(b) >= 0; })
      .def("__copy__", [](const SemanticVersion& v) { return v; })
      .def("__deepcopy__", [](const SemanticVersion& v, nb::handle) { return v; }, "memo"_a);
  set_public_module(version, kSemanticVersion);
}

}  // namespace

void bind_engine_utils(nb::module_& engine) {
  nb::module_ utils = def_submodule(engine, "utils");
  nb::module_ data_utils = def_submodule(utils, "data_utils");
  data_utils.def("unique_cols_for_dataframe", &engine::utils::py::unique_cols_for_dataframe, "df"_a,
                 "One distinct text name per column of a pandas frame, in column order.");
  nb::module_ semantic_version = def_submodule(utils, "semantic_version");
  bind_semantic_version(semantic_version);
}

}  // namespace pellar::bindings
