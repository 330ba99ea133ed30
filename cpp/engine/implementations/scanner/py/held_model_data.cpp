/*
 * Gets the features and labels behind a statsmodels model, or what a formula model reads of
 * another table. A model or results object is first tested against the classes of the loaded
 * statsmodels module. A model with a formula then has its text matched with the table's column
 * names, and the matching columns are selected; other models hand over the arrays or tables kept
 * in their data object. An object that does not fit gives an empty answer, while a Python error
 * raised by the type test is thrown on.
 */
#include "engine/implementations/scanner/py/held_model_data.hpp"

#include <string>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/implementations/scanner/formula_names.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

/// statsmodels' module of model bases, when the script has imported statsmodels; else invalid.
nb::object loaded_bases() {
  // Looks only among modules already loaded, so the test never triggers an import of statsmodels.
  PyObject* modules = PyImport_GetModuleDict();
  PyObject* bases = PyDict_GetItemString(modules, "statsmodels.base.model");  // borrowed
  if (bases == nullptr) return nb::object();
  return nb::borrow(bases);
}

bool instance_of(nb::handle value, const char* base) {
  nb::object bases = loaded_bases();
  if (!bases.is_valid()) return false;
  nb::object type = nb::getattr(bases, base, nb::none());
  if (type.is_none()) return false;
  const int found = PyObject_IsInstance(value.ptr(), type.ptr());
  // A negative result leaves a Python error set, which has to be thrown before more Python code
  // runs.
  if (found < 0) throw nb::python_error();
  return found == 1;
}

/// The formula of a statsmodels model, or an invalid object when it has none.
nb::object formula_of(nb::handle model) {
  nb::object formula = nb::getattr(model, "formula", nb::none());
  if (!nb::isinstance<nb::str>(formula)) return nb::object();
  return formula;
}

bool is_frame(nb::handle table) { return nb::isinstance(table, common::py::cached_module("pandas").attr("DataFrame")); }

/// The text columns of a frame, in order.
std::vector<std::string> text_columns(nb::handle table) {
  std::vector<std::string> columns;
  for (nb::handle column : table.attr("columns")) {
    // Labels such as numbers or tuples are skipped, since the formula is matched by text: columns
    // "y", 3, "x" give "y", "x".
    if (PyUnicode_Check(column.ptr())) columns.push_back(common::py::utf8_of(column));
  }
  return columns;
}

nb::list name_list(const std::vector<std::string>& names) {
  nb::list out;
  for (const std::string& name : names) out.append(nb::str(name.c_str(), name.size()));
  return out;
}

/// The columns `names` of `table` as a frame, or one column as a series; None for no name.
nb::object columns_of(nb::handle table, const std::vector<std::string>& names, bool single) {
  if (names.empty()) return nb::none();
  // With `single`, one name "y" selects a series; without it, the list ["y"] keeps a one-column
  // frame.
  if (single && names.size() == 1) return table[nb::str(names.front().c_str(), names.front().size())];
  return table[name_list(names)];
}

}  // namespace

bool is_statsmodels_model(nb::handle value) { return instance_of(value, "Model"); }

nb::object results_model(nb::handle value) {
  if (!instance_of(value, "Results")) return nb::object();
  nb::object model = nb::getattr(value, "model", nb::none());
  if (model.is_none() || !is_statsmodels_model(model)) return nb::object();
  return model;
}

std::optional<ModelData> held_model_data(nb::handle model) {
  if (!is_statsmodels_model(model)) return std::nullopt;
  nb::object data = nb::getattr(model, "data", nb::none());
  if (data.is_none()) return std::nullopt;
  if (formula_of(model).is_valid()) {
    nb::object table = nb::getattr(data, "frame", nb::none());
    if (table.is_none()) return std::nullopt;
    std::optional<ModelData> read = formula_reads(model, table);
    // `formula_reads` accepts a table without the label column, but here both sides are required.
    if (!read || read->features.is_none() || read->labels.is_none()) return std::nullopt;
    return read;
  }
  nb::object features = nb::getattr(data, "orig_exog", nb::none());
  nb::object labels = nb::getattr(data, "orig_endog", nb::none());
  if (features.is_none() || labels.is_none()) return std::nullopt;
  return ModelData{features, labels};
}

std::optional<ModelData> formula_reads(nb::handle model, nb::handle table) {
  nb::object formula = formula_of(model);
  if (!formula.is_valid() || table.is_none() || !is_frame(table)) return std::nullopt;
  const FormulaColumns read = formula_columns(common::py::utf8_of(formula), text_columns(table));
  // A formula such as "y ~ 1" names no feature column and gives nothing.
  if (read.features.empty()) return std::nullopt;
  return ModelData{columns_of(table, read.features, false), columns_of(table, read.labels, true)};
}

}  // namespace pellar::engine::implementations::scanner::py
