#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/python_errors.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/issues/py/issues.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/instance_room.hpp"
#include "core/metrics/metric_kernels.hpp"
#include "core/snapshots/category_chance.hpp"
#include "core/snapshots/py/category_backend.hpp"
#include "core/snapshots/data_quality_kernels.hpp"
#include "core/snapshots/py/data_quality_scans.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_records.hpp"
#include "core/snapshots/py/scan_support.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;

CategoryCounter g_category_counter = nullptr;

// The distinct values of one column of a dataset, compared with Python's set equality
// (1, 1.0 and True are one category); every missing value (None, NaN, NaT, NA) is one
// category of its own, held as the first missing value seen.
struct Categories {
  nb::set present = common::py::new_set();
  nb::object missing;
  std::int64_t size() const { return static_cast<std::int64_t>(present.size()) + (missing.is_valid() ? 1 : 0); }
};

// Whether each of the categories that only one side holds is beyond chance (see
// categories_beyond_chance), by position on its side.
struct Found {
  std::vector<bool> missing;
  std::vector<bool> unknown;
};

Found beyond_chance(const std::vector<std::int64_t>& missing_counts, const std::vector<std::int64_t>& unknown_counts,
                    CategorySide base, CategorySide comparison, double level) {
  Found found{std::vector<bool>(missing_counts.size(), false), std::vector<bool>(unknown_counts.size(), false)};
  const CategoryFindings findings = categories_beyond_chance(missing_counts, unknown_counts, base, comparison, level);
  for (std::size_t position : findings.missing) found.missing[position] = true;
  for (std::size_t position : findings.unknown) found.unknown[position] = true;
  return found;
}

bool is_missing(nb::handle value) { return common::py::cached_module("pandas").attr("isna")(value).ptr() == Py_True; }

Categories categories_of(nb::handle dataset, nb::handle name) {
  Categories categories;
  for (nb::handle value : dataset.attr("get_feature_categories")(name)) {
    if (is_missing(value)) {
      if (!categories.missing.is_valid()) categories.missing = nb::borrow(value);
    } else {
      categories.present.add(value);
    }
  }
  return categories;
}

// The categories of `mine` that `theirs` lacks, into `into`.
void add_difference(nb::set& into, const Categories& mine, const Categories& theirs) {
  for (nb::handle value : mine.present) {
    if (!theirs.present.contains(value)) into.add(value);
  }
  if (mine.missing.is_valid() && !theirs.missing.is_valid()) into.add(mine.missing);
}

// Whether the dataset answers its categories with the pandas datasets' own operation over
// its columns, so that the columns can be compared as they are.
bool compares_columns(nb::handle dataset, nb::handle name) {
  nb::handle mixin = nb::type<datasets::py::BasePandasDatasetMixin>();
  if (!nb::isinstance(dataset, mixin)) return false;
  if (!nb::getattr(dataset.type(), "get_feature_categories").is(nb::getattr(mixin, "get_feature_categories"))) {
    return false;
  }
  const ScanDataset reads(dataset);
  return common::py::sequence_contains(reads.feature_names(), name) || reads.target_name().equal(name);
}

// The categories of a text feature read in place from both datasets' tables, where both
// hold it as a column of plain texts and their splits hold each source row once; false
// (nothing done) otherwise.
bool compare_text_columns(nb::handle base, nb::handle comparison, nb::handle name, nb::set& missing, nb::set& unknown,
                          std::int64_t& base_count, std::int64_t& comparison_count, double level) {
  nb::handle mixin = nb::type<datasets::py::BasePandasDatasetMixin>();
  for (nb::handle dataset : {base, comparison}) {
    if (!nb::getattr(dataset.type(), "get_segment_data").is(nb::getattr(mixin, "get_segment_data"))) return false;
  }
  const datasets::py::BasePandasDatasetMixin& base_state = datasets::py::dataset_state(base);
  const datasets::py::BasePandasDatasetMixin& comparison_state = datasets::py::dataset_state(comparison);
  const datasets::TableColumn* base_column = datasets::py::source_text_column(base_state, name);
  const datasets::TableColumn* comparison_column = datasets::py::source_text_column(comparison_state, name);
  if (base_column == nullptr || comparison_column == nullptr) return false;
  const std::span<const std::int64_t> base_rows = base_state.stacked_order().rows;
  const std::span<const std::int64_t> comparison_rows = comparison_state.stacked_order().rows;
  TextCategoryComparison compared;
  Found found;
  {
    nb::gil_scoped_release release;
    compared = compare_text_categories(*base_column, base_rows, *comparison_column, comparison_rows);
    // The missing value, where only one side holds it, is judged as the last of its side's.
    std::vector<std::int64_t> missing_counts = compared.missing_counts;
    if (compared.missing_row >= 0) missing_counts.push_back(compared.missing_row_count);
    std::vector<std::int64_t> unknown_counts = compared.unknown_counts;
    if (compared.unknown_row >= 0) unknown_counts.push_back(compared.unknown_row_count);
    found = beyond_chance(missing_counts, unknown_counts, compared.base_side, compared.comparison_side, level);
  }
  base_count = compared.base_count;
  comparison_count = compared.comparison_count;
  // The categories in the order the stacked rows show them first, the missing value last.
  auto add = [&](const datasets::py::BasePandasDatasetMixin& state, const datasets::TableColumn& column,
                 const std::vector<std::int32_t>& entries, std::int64_t missing_row, const std::vector<bool>& kept,
                 nb::set& into) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!kept[i]) continue;
      const std::string& text = column.dictionary()[static_cast<std::size_t>(entries[i])];
      into.add(nb::str(text.data(), text.size()));
    }
    if (missing_row < 0 || !kept.back()) return;
    nb::object source = state.source(datasets::py::BasePandasDatasetMixin::kFeaturesPart)[name];
    into.add(datasets::py::missing_category(
        source, nb::borrow<nb::list>(source.attr("take")(common::py::tuple_of(missing_row)).attr("tolist")())[0]));
  };
  add(base_state, *base_column, compared.missing, compared.missing_row, found.missing, missing);
  add(comparison_state, *comparison_column, compared.unknown, compared.unknown_row, found.unknown, unknown);
  return true;
}

// The values of a feature both datasets hold as a column of NumPy signed integers, read in
// place from their tables (each value a category, none missing; the order of the rows
// decides nothing); nothing otherwise.
std::optional<std::span<const std::int64_t>> integer_values(nb::handle dataset, nb::handle name) {
  nb::handle mixin = nb::type<datasets::py::BasePandasDatasetMixin>();
  if (!nb::getattr(dataset.type(), "get_segment_data").is(nb::getattr(mixin, "get_segment_data"))) {
    return std::nullopt;
  }
  const datasets::TableColumn* column = datasets::py::source_feature_column(datasets::py::dataset_state(dataset), name);
  if (column == nullptr || column->type() != datasets::ColumnType::kInt64 || column->nullable() ||
      column->source_kind() != datasets::StorageKind::kSigned || column->stride() != 1) {
    return std::nullopt;
  }
  return std::span<const std::int64_t>(static_cast<const std::int64_t*>(column->data()),
                                       static_cast<std::size_t>(column->rows()));
}

bool compare_integer_columns(nb::handle base, nb::handle comparison, nb::handle name, nb::set& missing,
                             nb::set& unknown, std::int64_t& base_count, std::int64_t& comparison_count, double level) {
  const std::optional<std::span<const std::int64_t>> base_values = integer_values(base, name);
  if (!base_values) return false;
  const std::optional<std::span<const std::int64_t>> comparison_values = integer_values(comparison, name);
  if (!comparison_values) return false;
  metrics::IntegerCategories compared;
  Found found;
  {
    nb::gil_scoped_release release;
    compared = metrics::compare_integer_values(*base_values, *comparison_values);
    const CountedIntegers in_base = count_integers(*base_values, compared.only_in_base);
    const CountedIntegers in_comparison = count_integers(*comparison_values, compared.only_in_comparison);
    found = beyond_chance(in_base.counts, in_comparison.counts, in_base.side, in_comparison.side, level);
  }
  base_count = compared.base_count;
  comparison_count = compared.comparison_count;
  for (std::size_t i = 0; i < compared.only_in_base.size(); ++i) {
    if (found.missing[i]) missing.add(nb::int_(compared.only_in_base[i]));
  }
  for (std::size_t i = 0; i < compared.only_in_comparison.size(); ++i) {
    if (found.unknown[i]) unknown.add(nb::int_(compared.only_in_comparison[i]));
  }
  return true;
}

// The categories of one feature, compared over both datasets' columns at once: pandas
// factorizes the rows of both (Python equality, every missing value one category) and one
// native pass finds the categories of only one side; only those become Python values.
void compare_columns(nb::handle base, nb::handle comparison, nb::handle name, nb::set& missing, nb::set& unknown,
                     std::int64_t& base_count, std::int64_t& comparison_count, double level) {
  if (compare_text_columns(base, comparison, name, missing, unknown, base_count, comparison_count, level)) return;
  if (compare_integer_columns(base, comparison, name, missing, unknown, base_count, comparison_count, level)) return;
  nb::handle pandas = common::py::cached_module("pandas");
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object base_values = base.attr("get_segment_data")(name);
  nb::object comparison_values = comparison.attr("get_segment_data")(name);
  // A side without rows takes no part (pandas would let its type decide nothing).
  nb::list both = common::py::new_list();
  if (nb::len(base_values) > 0) both.append(base_values);
  if (nb::len(comparison_values) > 0) both.append(comparison_values);
  nb::object joined = both.size() == 0 ? nb::object(base_values) : pandas.attr("concat")(both, "ignore_index"_a = true);
  nb::tuple factorized = nb::borrow<nb::tuple>(pandas.attr("factorize")(joined));
  nb::object codes = numpy.attr("ascontiguousarray")(factorized[0], "dtype"_a = "int64");
  auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(codes);
  const auto base_rows = static_cast<std::int64_t>(nb::len(base_values));
  const auto categories = static_cast<std::int64_t>(nb::len(nb::object(factorized[1])));
  CategoryComparison compared;
  Found found;
  {
    nb::gil_scoped_release release;
    compared = compare_category_codes(std::span<const std::int64_t>(view.data(), view.shape(0)), base_rows, categories);
    found = beyond_chance(compared.missing_counts, compared.unknown_counts, compared.base_side,
                          compared.comparison_side, level);
  }
  base_count = compared.base_count;
  comparison_count = compared.comparison_count;
  auto add = [&](nb::handle values, const std::vector<std::int64_t>& all, const std::vector<bool>& kept,
                 nb::set& into) {
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (kept[i]) positions.push_back(all[i]);
    }
    if (positions.empty()) return;
    nb::object rows = numpy.attr("empty")(positions.size(), "dtype"_a = "int64");
    auto out = nb::cast<nb::ndarray<std::int64_t, nb::ndim<1>, nb::c_contig>>(rows);
    std::copy(positions.begin(), positions.end(), out.data());
    for (nb::handle value : values.attr("take")(rows).attr("tolist")()) {
      into.add(datasets::py::missing_category(values, nb::borrow(value)));
    }
  };
  add(base_values, compared.missing, found.missing, missing);
  add(comparison_values, compared.unknown, found.unknown, unknown);
}

// The members of a set in value order; values of kinds that do not compare with each other
// by their kind's name, then their text.
nb::list in_sorted_order(nb::handle values) {
  nb::handle builtins = common::py::cached_module("builtins");
  try {
    return nb::borrow<nb::list>(builtins.attr("sorted")(values));
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_TypeError)) throw;
  }
  nb::list keyed = common::py::new_list();
  for (nb::handle value : values) {
    keyed.append(common::py::tuple_of(type_name_of(value.type()), builtins.attr("repr")(value), value));
  }
  keyed.sort();
  nb::list ordered = common::py::new_list();
  for (nb::handle entry : keyed) ordered.append(entry[nb::int_(2)]);
  return ordered;
}

nb::list categorical_names(nb::handle dataset) {
  const ScanDataset reads(dataset);
  // A date listed categorical is compared by its instants elsewhere, never by its days.
  nb::list names = without_datetimes(features_among(reads.categorical_features(), dataset), dataset);
  if (reads.target_categorical()) names.append(reads.target_name());
  return names;
}

void require_comparison(nb::handle snapshot) {
  if (snapshot_comparison_dataset(snapshot).is_none()) {
    throw common::TypeMismatch("No comparison dataset present in snapshot.");
  }
}

nb::object category_issues(nb::handle cls, nb::handle snapshot, nb::handle features) {
  require_comparison(snapshot);
  log_info(cls, "Searching for missing/unknown categories " + snapshot_name(snapshot) + ".");
  nb::tuple found = nb::borrow<nb::tuple>(find_missing_and_unknown_categoies(snapshot, features));
  nb::dict category_map = nb::borrow<nb::dict>(found[0]);
  nb::dict count_map = nb::borrow<nb::dict>(found[1]);
  // The categories themselves are the user's data: INFO shows how many each feature has.
  nb::dict sizes = common::py::new_dict();
  for (auto [feature, pair] : category_map) {
    nb::object missing = pair[nb::int_(0)];
    nb::object unknown = pair[nb::int_(1)];
    sizes[feature] = common::py::tuple_of(nb::len(missing), nb::len(unknown));
  }
  log_info(cls, "Missing/Unknown Category Map = " + text_of(sizes));
  if (debug_enabled(cls)) log_debug(cls, "Missing/Unknown categories = " + text_of(category_map));
  nb::set tags = common::py::new_set();
  tags.add("missing value");
  tags.add("unknown value");
  nb::object dataset = snapshot_dataset(snapshot);
  nb::object segment = make_tagged_global_segment(tags, nb::int_(ScanDataset(dataset).number_of_samples()));
  nb::object pair = common::py::tuple_of(0, 0);
  const AggregateRecord missing_aggregate = make_aggregate(nb::str("Missing Category"), pair);
  const AggregateRecord unknown_aggregate = make_aggregate(nb::str("Unknown Category"), pair);
  nb::list missing_issues = common::py::new_list();
  nb::list unknown_issues = common::py::new_list();
  std::int64_t missing_total = 0;
  std::int64_t unknown_total = 0;
  auto report = [&](nb::handle feature, nb::handle values, const char* name, nb::list& into,
                    const AggregateRecord& aggregate) {
    // The categories are sets, whose order follows their values' hashes (which differ between
    // processes for texts and dates): the issues list them in sorted order.
    IssueFields fields;
    fields.name = nb::str(name);
    fields.feature = nb::borrow(feature);
    for (nb::handle value : in_sorted_order(values)) {
      fields.value = nb::borrow(value);
      nb::object issue = make_global_issue(fields);
      into.append(issue);
      aggregate.found(issue);
    }
  };
  // One issue per category found: nanobind's instance table gets their room first, where
  // running out of memory is a MemoryError (growing it while the issues are made would end
  // the process instead).
  std::size_t found_categories = 0;
  for (auto [feature, sets] : category_map) {
    found_categories += nb::len(nb::object(sets[nb::int_(0)])) + nb::len(nb::object(sets[nb::int_(1)]));
  }
  common::py::make_room_for_instances(found_categories);
  for (auto [feature, sets] : category_map) {
    nb::object counts = count_map[feature];
    report(feature, sets[nb::int_(0)], "Missing Category", missing_issues, missing_aggregate);
    missing_total += nb::cast<std::int64_t>(counts[nb::int_(0)]);
    report(feature, sets[nb::int_(1)], "Unknown Category", unknown_issues, unknown_aggregate);
    unknown_total += nb::cast<std::int64_t>(counts[nb::int_(1)]);
  }
  missing_aggregate.record->total_issues_tested = missing_total;
  unknown_aggregate.record->total_issues_tested = unknown_total;
  log_info(cls, "Found " + std::to_string(missing_issues.size()) + " issues where features had missing categories.");
  log_info(cls, "Found " + std::to_string(unknown_issues.size()) + " issues where features had unknown categories.");
  nb::list issues = common::py::new_list();
  for (nb::handle issue : missing_issues) issues.append(issue);
  for (nb::handle issue : unknown_issues) issues.append(issue);
  return new_scan_result(list_of({segment}), issues, list_of({missing_aggregate.object, unknown_aggregate.object}),
                         common::py::new_dict());
}

// The scan, where a failed allocation says which scan ran out of memory.
nb::object category_execute(nb::handle cls, nb::handle snapshot, nb::handle features, nb::kwargs) {
  return common::py::run_out_of_memory_named(
      "There was not enough memory to compare the categories of the two datasets and report the ones found in only "
      "one of them.",
      [&] { return category_issues(cls, snapshot, features); });
}

}  // namespace

void set_category_counter(CategoryCounter counter) { g_category_counter = counter; }

nb::object find_missing_and_unknown_categoies(nb::handle snapshot, nb::handle features) {
  return categories_of_one_side(snapshot, features, 0);
}

nb::object categories_of_one_side(nb::handle snapshot, nb::handle features, std::size_t features_tested) {
  require_comparison(snapshot);
  nb::object base = snapshot_dataset(snapshot);
  nb::object comparison = snapshot_comparison_dataset(snapshot);
  nb::dict category_map = common::py::new_dict();
  nb::dict count_map = common::py::new_dict();
  nb::list compared_names = common::py::new_list();
  // The base dataset's kind is both sides' kind: a feature categorical there is compared
  // wherever the comparison holds it, whichever kind the comparison's own rows gave it.
  const datasets::ColumnStanding categorical{.categorical = true};
  for (nb::handle name : categorical_names(base)) {
    if (!features.is_none() && !common::py::sequence_contains(features, name)) continue;
    if (datasets::compared_kind(categorical, standing_of(comparison, name, false)) !=
        datasets::ComparedKind::kCategorical) {
      continue;
    }
    compared_names.append(name);
  }
  // Each compared feature tests both its sides: the level is the family-wise one of them all.
  std::size_t features_compared = 0;
  {
    nb::set distinct = common::py::new_set();
    for (nb::handle name : compared_names) distinct.add(name);
    features_compared = distinct.size();
  }
  const double level = category_level(std::max(features_compared, features_tested));
  // The features whose rows a backend holds are counted there, all in one go.
  std::vector<nb::object> counted_names;
  for (nb::handle name : compared_names) {
    if (compares_columns(base, name) && compares_columns(comparison, name)) continue;
    if (std::none_of(counted_names.begin(), counted_names.end(), [&](const nb::object& n) { return n.equal(name); })) {
      counted_names.push_back(nb::borrow(name));
    }
  }
  std::vector<std::optional<BackendCategories>> counted;
  if (g_category_counter != nullptr && !counted_names.empty()) {
    counted = g_category_counter(base, comparison, counted_names, level);
  }
  auto counted_by_backend = [&](nb::handle name) -> const BackendCategories* {
    for (std::size_t i = 0; i < counted.size() && i < counted_names.size(); ++i) {
      if (counted[i] && counted_names[i].equal(name)) return &*counted[i];
    }
    return nullptr;
  };
  for (nb::handle name : compared_names) {
    if (!category_map.contains(name))
      category_map[name] = common::py::tuple_of(common::py::new_set(), common::py::new_set());
    nb::tuple sets = nb::borrow<nb::tuple>(category_map[name]);
    nb::set missing = nb::borrow<nb::set>(sets[0]);
    nb::set unknown = nb::borrow<nb::set>(sets[1]);
    if (const BackendCategories* found = counted_by_backend(name)) {
      for (nb::handle value : found->missing) missing.add(value);
      for (nb::handle value : found->unknown) unknown.add(value);
      if (!count_map.contains(name)) count_map[name] = common::py::tuple_of(found->base_count, found->comparison_count);
      continue;
    }
    if (compares_columns(base, name) && compares_columns(comparison, name)) {
      std::int64_t base_count = 0;
      std::int64_t comparison_count = 0;
      compare_columns(base, comparison, name, missing, unknown, base_count, comparison_count, level);
      if (!count_map.contains(name)) count_map[name] = common::py::tuple_of(base_count, comparison_count);
      continue;
    }
    const Categories mine = categories_of(base, name);
    const Categories theirs = categories_of(comparison, name);
    if (!count_map.contains(name)) count_map[name] = common::py::tuple_of(mine.size(), theirs.size());
    add_difference(missing, mine, theirs);
    add_difference(unknown, theirs, mine);
  }
  return common::py::tuple_of(category_map, count_map);
}

void add_category_scan_members(nb::handle cls) {
  add_scan_members(cls, scan_row("unknown_missing_categories_scan"),
                   "Scan for missing and unknown categories. This compares the categories of the categorical "
                   "features (and of a categorical target) of the base dataset with those of the comparison "
                   "dataset, and reports the categories that only one of the two datasets holds beyond what "
                   "two samples of one list of values hold by chance (every such category where that list "
                   "is short).",
                   bound_execute(&category_execute, nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a,
                                 "features"_a.none() = nb::none(), "kwargs"_a));
  add_features_parameters(cls);
}

}  // namespace pellar::core::snapshots::py
