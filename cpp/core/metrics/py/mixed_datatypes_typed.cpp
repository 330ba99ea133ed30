#include "core/metrics/py/mixed_datatypes_typed.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/py/import_cache.hpp"
#include "core/metrics/py/metric_function.hpp"
#include "core/metrics/py/mixed_datatypes_metrics.hpp"

namespace pellar::core::metrics::py {

using namespace nb::literals;

// The NumPy type kind of a column answered from its type ("f", "i", "b" or "M"), or an empty
// text for any other column (text, objects, pandas' own types), which is read per value.
// Unsigned numbers are read per value: beyond the signed 64-bit range they read differently.
std::string typed_kind(nb::handle dataset) {
  nb::handle numpy = common::py::cached_module("numpy");
  if (!nb::isinstance(dataset, common::py::cached_module("pandas").attr("Series"))) return {};
  nb::object dtype = dataset.attr("dtype");
  if (!nb::isinstance(dtype, numpy.attr("dtype"))) return {};
  std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  return typed_kind_of(kind) ? kind : std::string();
}

// The facts of a typed column, read in place.
std::optional<TypedColumnFacts> typed_facts(nb::handle dataset, bool uniqueness) {
  nb::handle numpy = common::py::cached_module("numpy");
  const std::optional<TypedKind> typed = typed_kind_of(typed_kind(dataset));
  if (!typed) return std::nullopt;
  if (*typed == TypedKind::kFloat) {
    nb::object values = numpy.attr("ascontiguousarray")(dataset.attr("to_numpy")(), "dtype"_a = "float64");
    auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(values);
    nb::gil_scoped_release release;
    return typed_column_facts(std::span<const double>(view.data(), view.shape(0)), uniqueness);
  }
  nb::object raw = dataset.attr("to_numpy")();
  if (*typed == TypedKind::kDatetime) raw = raw.attr("view")("int64");
  nb::object values = numpy.attr("ascontiguousarray")(raw, "dtype"_a = "int64");
  auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(values);
  nb::gil_scoped_release release;
  return typed_column_facts(*typed, std::span<const std::int64_t>(view.data(), view.shape(0)), uniqueness);
}

nb::object check_value(CheckValue value) {
  if (value.integer) return nb::int_(static_cast<std::int64_t>(value.value));
  return nb::float_(value.value);
}

std::optional<nb::object> typed_check(nb::handle dataset, MixedCheck check) {
  const TypedAnswer answer = mixed_check(check).typed;
  const TypedRead read = typed_read(answer);
  std::optional<TypedColumnFacts> facts;
  if (read == TypedRead::kRows) {
    if (typed_kind(dataset).empty()) return std::nullopt;
    facts.emplace().rows = static_cast<std::int64_t>(nb::len(dataset));
  } else {
    facts = typed_facts(dataset, read == TypedRead::kFactsAndDistinctness);
    if (!facts) return std::nullopt;
  }
  return check_value(typed_value(answer, *facts));
}

namespace {

constexpr CheckBody kBodies[] = {
    &proportion_of_invalid_dates,
    &count_date_string_formats,
    &check_mixed_numbers_characters,
    &check_mixed_capitalisation,
    &different_separators_count,
    &check_utf_8_encoding,
    &check_valid_uuid,
    &check_unique_integers,
    &check_unique_emails,
};
static_assert(sizeof(kBodies) / sizeof(kBodies[0]) == kMixedCheckCount);

// The declared wrappers of the built-ins, borrowed: the family module's list
// `_builtin_checks` keeps them alive.
struct RememberedCheck {
  PyObject* wrapper;
  TypedAnswer answer;
};
std::vector<RememberedCheck>& remembered_checks() {
  static std::vector<RememberedCheck> checks;
  return checks;
}

}  // namespace

CheckBody builtin_check_body(MixedCheck check) { return kBodies[static_cast<std::size_t>(check)]; }

void remember_builtin_check(nb::handle module, nb::handle wrapper, MixedCheck check) {
  if (!nb::hasattr(module, "_builtin_checks")) nb::setattr(module, "_builtin_checks", nb::list());
  nb::borrow<nb::list>(module.attr("_builtin_checks")).append(wrapper);
  remembered_checks().push_back({wrapper.ptr(), mixed_check(check).typed});
}

std::optional<TypedColumnAnswer> builtin_typed_answer(nb::handle metric) {
  for (const RememberedCheck& check : remembered_checks()) {
    if (check.wrapper != metric.ptr()) continue;
    // The record wrapper around the dispatch wrapper: a handler registered for a call
    // without a named dataset would take the call over.
    const MetricFunction* record = nullptr;
    if (!nb::try_cast<const MetricFunction*>(metric, record) || record == nullptr) return std::nullopt;
    const MetricFunction* dispatch = nullptr;
    if (!nb::try_cast<const MetricFunction*>(record->function, dispatch) || dispatch == nullptr) return std::nullopt;
    if (dispatch->kind != MetricKind::kDatasetDispatch) return std::nullopt;
    if (!dispatch->lookup(dispatch->metric_name, nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(Py_None)))).is_none()) {
      return std::nullopt;
    }
    return check.answer;
  }
  return std::nullopt;
}

std::optional<std::vector<nb::object>> typed_check_records(nb::handle series, const std::vector<nb::object>& metrics,
                                                           const std::vector<TypedColumnAnswer>& answers) {
  const bool uniqueness = std::any_of(answers.begin(), answers.end(), [](TypedColumnAnswer answer) {
    return typed_read(answer) == TypedRead::kFactsAndDistinctness;
  });
  const std::optional<TypedColumnFacts> facts = typed_facts(series, uniqueness);
  if (!facts) return std::nullopt;
  std::vector<nb::object> records;
  records.reserve(metrics.size());
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    const MetricFunction& record = nb::cast<const MetricFunction&>(metrics[i]);
    records.push_back(record.record_type(record.name, check_value(typed_value(answers[i], *facts))));
  }
  return records;
}

}  // namespace pellar::core::metrics::py
