/*
 * Turns drift rows into Python callables and maps measure objects back to their rows. A row's
 * kernel becomes a Python function, is wrapped as a measure, appended to the drift registry and
 * then kept, after which it can be found by object or by name. Lookups by object compare addresses
 * in one shared table of plain pointers, while the held-object store is what holds the objects.
 * Rows are pointed to, not copied, so they must stay at one address while their objects are in
 * use.
 */
#include "core/measures/py/measure_rows.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/held_objects.hpp"
#include "core/calculation_handlers/py/sample_arrays.hpp"
#include "core/measures/py/measure_function.hpp"
#include "core/measures/py/measure_records.hpp"

namespace pellar::core::measures::py {
namespace {

// The row objects by address. The objects are held for the interpreter's life (as
// "measures.<name>"), so an address names one object for as long as it is compared.
struct RowObject {
  PyObject* object = nullptr;
  const MeasureRow* row = nullptr;
};

std::vector<RowObject>& row_objects() {
  static std::vector<RowObject> objects;
  return objects;
}

std::string held_key(std::string_view name) { return "measures." + std::string(name); }

nb::object kernel_body(const MeasureRow& row) {
  const MeasureRow* kept = &row;
  auto body = [kept](nb::handle expected_dist, nb::handle new_dist) -> nb::object {
    // Conversion works on Python objects, so both samples are read before the GIL is released; the
    // result object is built only after the inner block has taken it back.
    const calculation_handlers::py::DoubleSample expected = calculation_handlers::py::double_sample(expected_dist);
    const calculation_handlers::py::DoubleSample actual = calculation_handlers::py::double_sample(new_dist);
    std::optional<double> value;
    {
      nb::gil_scoped_release release;
      if (kept->kernels.shares != nullptr) {
        // A kernel of shares runs only if each expected share has a counterpart: 10 expected
        // against 8 actual returns None, 8 against 10 runs.
        if (!expected.values.empty() && actual.values.size() >= expected.values.size()) {
          value = kept->kernels.shares(expected.values, actual.values);
        }
      } else {
        value = kept->kernels.samples(expected.values, actual.values);
      }
    }
    return value ? nb::object(nb::float_(*value)) : nb::none();
  };
  return nb::cpp_function(body, nb::arg("expected_dist"), nb::arg("new_dist"), nb::name(row.name.c_str()),
                          row.description.c_str());
}

}  // namespace

void keep_row_object(const MeasureRow& row, nb::handle measure) {
  common::py::hold_object(held_key(row.name), measure);
  std::vector<RowObject>& objects = row_objects();
  for (RowObject& entry : objects) {
    // Keeping a row a second time replaces its object, so the earlier object no longer resolves to
    // the row.
    if (entry.row == &row) {
      entry.object = measure.ptr();
      return;
    }
  }
  objects.push_back({measure.ptr(), &row});
}

const MeasureRow* measure_row(nb::handle measure) {
  if (measure.ptr() == nullptr) return nullptr;
  for (const RowObject& entry : row_objects()) {
    if (entry.object == measure.ptr()) return entry.row;
  }
  return nullptr;
}

const MeasureRow* drift_measure_row(nb::handle measure) {
  const MeasureRow* row = measure_row(measure);
  return row != nullptr && row->family == MeasureFamily::kDrift ? row : nullptr;
}

nb::object library_measure(std::string_view name) {
  const MeasureRow& row = measure_named(name);
  return common::py::held_object(held_key(row.name));
}

bool has_row_object(const MeasureRow& row) {
  for (const RowObject& entry : row_objects()) {
    if (entry.row == &row) return true;
  }
  return false;
}

nb::object install_measure_row(MeasureRow row) {
  // Tested before the row is added, so a refused row never enters the registry.
  if (row.family != MeasureFamily::kDrift) {
    throw common::InvalidArgument("Only drift measures are made from their row; '" + row.name + "' is not one.");
  }
  return make_row_measure(add_measure(std::move(row)));
}

nb::object make_row_measure(const MeasureRow& added) {
  if (added.family != MeasureFamily::kDrift) {
    throw common::InvalidArgument("Only drift measures are made from their row; '" + added.name + "' is not one.");
  }
  static const std::vector<std::string> kSampleParameters = {"expected_dist", "new_dist"};
  nb::object wrapper = MeasureFunction::wrap(MeasureKind::kFiltered, kernel_body(added), kSampleParameters);
  // The last wrapper is the outermost, so binning receives the caller's samples before the filter
  // and the kernel do.
  if (added.kernels.shares != nullptr) wrapper = MeasureFunction::wrap(MeasureKind::kBinning, wrapper);
  register_measure(drift_measures_registry(), wrapper);
  // Keeps the outermost wrapper, the one just registered, because measure_row matches by identity.
  keep_row_object(added, wrapper);
  return wrapper;
}

}  // namespace pellar::core::measures::py
