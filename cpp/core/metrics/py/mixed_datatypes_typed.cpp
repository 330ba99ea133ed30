/*
 * Answers the mixed-datatypes checks on typed pandas Series from a few column facts.
 * `typed_source` sorts a Series into a kind and its arrays, `typed_facts` reads those with the
 * interpreter lock released, and `typed_value` turns the facts into an answer; an empty optional
 * tells the caller that this route does not apply. A process-wide list, filled by
 * `remember_builtin_check`, lets `builtin_typed_answer` recognise a built-in by object identity.
 * `typed_check_records` then answers many such metrics from one reading of the column.
 */
#include "core/metrics/py/mixed_datatypes_typed.hpp"

#include <nanobind/ndarray.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/py/import_cache.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/metrics/py/metric_function.hpp"
#include "core/metrics/py/mixed_datatypes_metrics.hpp"

namespace pellar::core::metrics::py {

using namespace nb::literals;

namespace {

// A column answered from its type: its kind, its values and, for pandas' nullable numbers and
// truth values, their missing flags.
struct TypedSource {
  TypedKind kind = TypedKind::kFloat;
  nb::object values;
  nb::object flags;  // none for a NumPy-typed column
};

// pandas' nullable integers, floats and truth values over their own values and flags.
// Unsigned 64-bit values are read per value, as NumPy's are.
std::optional<TypedSource> masked_source(nb::handle series) {
  std::optional<datasets::py::MaskedArrays> masked = datasets::py::masked_arrays(series);
  if (!masked) return std::nullopt;
  TypedSource source;
  source.values = std::move(masked->values);
  nb::object dtype = source.values.attr("dtype");
  const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
  if (kind == "u" && nb::cast<std::int64_t>(dtype.attr("itemsize")) >= 8) return std::nullopt;
  // Unsigned values of up to 32 bits fit in int64, so kind "u" is looked up as "i": a UInt32
  // 4294967295 keeps its value when widened later.
  const std::optional<TypedKind> typed = typed_kind_of(kind == "u" ? std::string("i") : kind);
  if (!typed || *typed == TypedKind::kDatetime) return std::nullopt;
  source.kind = *typed;
  // `typed_facts` casts the flags to a contiguous uint8 view, so the boolean mask is brought to
  // that type here, as 0 and 1.
  source.flags = common::py::cached_module("numpy").attr("ascontiguousarray")(masked->flags, "dtype"_a = "uint8");
  return source;
}

std::optional<TypedSource> typed_source(nb::handle dataset) {
  if (!nb::isinstance(dataset, common::py::cached_module("pandas").attr("Series"))) return std::nullopt;
  nb::object dtype = dataset.attr("dtype");
  // An extension dtype is no instance of `numpy.dtype`; only those columns go on to the nullable
  // route.
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) return masked_source(dataset);
  const std::optional<TypedKind> typed = typed_kind_of(nb::cast<std::string>(dtype.attr("kind")));
  if (!typed) return std::nullopt;
  // The flags stay an invalid object, which is how `typed_facts` tells a plain column from a
  // nullable one.
  return TypedSource{*typed, dataset.attr("to_numpy")(), nb::object()};
}

}  // namespace

// The facts of a typed column, read in place.
std::optional<TypedColumnFacts> typed_facts(nb::handle dataset, bool uniqueness) {
  nb::handle numpy = common::py::cached_module("numpy");
  const std::optional<TypedSource> source = typed_source(dataset);
  if (!source) return std::nullopt;
  std::span<const std::uint8_t> flags;
  if (source->flags.is_valid()) {
    // The span points into the buffer of `source->flags`, so `source` has to live until the facts
    // are computed.
    auto view = nb::cast<nb::ndarray<const std::uint8_t, nb::ndim<1>, nb::c_contig>>(source->flags);
    flags = {view.data(), view.shape(0)};
  }
  if (source->kind == TypedKind::kFloat) {
    nb::object values = numpy.attr("ascontiguousarray")(source->values, "dtype"_a = "float64");
    auto view = nb::cast<nb::ndarray<const double, nb::ndim<1>, nb::c_contig>>(values);
    const std::span<const double> floats(view.data(), view.shape(0));
    // Declared after `values` and `view`, so it is destroyed before them: the lock is held again
    // when their Python references are dropped.
    nb::gil_scoped_release release;
    if (!source->flags.is_valid()) return typed_column_facts(floats, uniqueness);
    return flagged_float_facts(floats, flags, uniqueness);
  }
  nb::object raw = source->values;
  // The view reinterprets the eight bytes of each date-time as its tick count without converting
  // it; NaT then appears as the smallest int64.
  if (source->kind == TypedKind::kDatetime) raw = raw.attr("view")("int64");
  nb::object values = numpy.attr("ascontiguousarray")(raw, "dtype"_a = "int64");
  auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(values);
  nb::gil_scoped_release release;
  return typed_column_facts(source->kind, std::span<const std::int64_t>(view.data(), view.shape(0)), uniqueness, flags);
}

// The answer travels as a double with a flag: 3.0 marked `integer` becomes the Python int 3,
// otherwise the float 3.0.
nb::object check_value(CheckValue value) {
  if (value.integer) return nb::int_(static_cast<std::int64_t>(value.value));
  return nb::float_(value.value);
}

std::optional<nb::object> typed_check(nb::handle dataset, MixedCheck check) {
  const TypedAnswer answer = mixed_check(check).typed;
  const TypedRead read = typed_read(answer);
  std::optional<TypedColumnFacts> facts;
  if (read == TypedRead::kRows) {
    // An answer that needs just the row count skips reading the values, yet the column must still
    // be of a typed kind; the other facts keep their defaults.
    if (!typed_source(dataset)) return std::nullopt;
    facts.emplace().rows = static_cast<std::int64_t>(nb::len(dataset));
  } else {
    facts = typed_facts(dataset, read == TypedRead::kFactsAndDistinctness);
    if (!facts) return std::nullopt;
  }
  return check_value(typed_value(answer, *facts));
}

namespace {

// Indexed by the numeric value of `MixedCheck`, so the order here must follow the enumerators. The
// assertion below catches a missing entry but not two swapped ones.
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
  // Compared by address and not dereferenced in the lookup.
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
  // The module's list takes its reference before the raw pointer is stored; if the append throws,
  // no pointer is left behind without an owner.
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
    // The type of None stands for the absent dataset. Any result but None is a handler, so the
    // typed answer is withheld; asking on each call also notices handlers registered after load.
    if (!dispatch->lookup(dispatch->metric_name, nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(Py_None)))).is_none()) {
      return std::nullopt;
    }
    return check.answer;
  }
  return std::nullopt;
}

std::optional<std::vector<nb::object>> typed_check_records(nb::handle series, const std::vector<nb::object>& metrics,
                                                           const std::vector<TypedColumnAnswer>& answers) {
  // `answers` runs parallel to `metrics`. One answer that needs distinctness makes the single
  // shared reading compute it; if none does, that work is skipped.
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
