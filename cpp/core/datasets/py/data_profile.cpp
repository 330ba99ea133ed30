/*
 * Profiles one dataset column at a time and binds the record classes that hold the results.
 * `feature_profile_from_values` first tries a native summary, taken with the GIL released, and
 * falls back to pandas for columns the native readers decline. Both routes end in `record_of`,
 * which computes the missing share and calls the held Python class, so that class must be bound
 * and held before a profile is made. A `DataProfile` then collects such records and uses their
 * equality to refuse duplicates.
 */
#include "core/datasets/py/data_profile.hpp"
#include "common/py/checked_objects.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/record_class.hpp"
#include "core/datasets/column_profiles.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/frame_table.hpp"

namespace pellar::core::datasets::py {
namespace {

using config::py::RecordField;

// Scans the list with Python's `==`, which for these records compares feature and condition only.
// A profile of "age" without a condition and one of "age" for a group can both be added, but a
// second "age" with the same condition is refused even if its counts differ. The list is changed
// only after the whole scan has passed.
void add_feature_profile(DataProfile& self, nb::handle afeature_profile) {
  nb::list profiles = nb::borrow<nb::list>(self.feature_profiles);
  for (nb::handle existing : profiles) {
    if (existing.equal(afeature_profile)) {
      throw common::InvalidArgument("A profile for \"" +
                                    nb::cast<std::string>(common::py::to_str(afeature_profile.attr("feature"))) +
                                    "\" already exists.");
    }
  }
  profiles.append(afeature_profile);
}

}  // namespace

// Python's `strip` decides what is blank, so Unicode spaces count as well. The name is only
// tested, not trimmed: " age " is kept with its spaces.
void FeatureDataProfile::finish(FeatureDataProfile& profile) {
  nb::str feature(profile.feature.data(), profile.feature.size());
  if (nb::len(feature.attr("strip")()) == 0) {
    throw common::InvalidArgument("The feature data profile must have a non-empty feature name");
  }
}

void DataProfile::finish(DataProfile& profile) {
  // The placeholder is recognised by identity, and each profile that has it gets its own new list,
  // so profiles do not share entries. A list passed by the caller is kept as it is.
  if (profile.feature_profiles.is(config::py::record_factory_default())) profile.feature_profiles = nb::list();
}

nb::object bind_feature_data_profile_class(nb::handle scope, const char* module, nb::handle feature_type) {
  nb::module_ typing = common::py::cached_module("typing");
  nb::module_ builtins = common::py::cached_module("builtins");
  nb::object optional_str = typing.attr("Optional")[builtins.attr("str")];
  // The rows stand in the same order as `FeatureDataProfile::members`. Only `feature` has no
  // default object, which agrees with `required` being 1.
  std::vector<RecordField> fields = {
      {"feature", builtins.attr("str"), nb::object(), false},
      {"type", nb::borrow(feature_type), feature_type.attr("Continuous"), false},
      {"distinct_values", builtins.attr("int"), nb::int_(0), false},
      {"minimum", builtins.attr("float"), nb::float_(NAN), false},
      {"maximum", builtins.attr("float"), nb::float_(NAN), false},
      {"missing_values", builtins.attr("int"), nb::int_(0), false},
      {"missing_values_percentage", builtins.attr("float"), nb::float_(0.0), false},
      {"condition", optional_str, nb::none(), false},
  };
  // Profiles are equal, and hashed, by feature name and condition alone.
  auto cls = config::py::bind_record<FeatureDataProfile>(
      scope, "FeatureDataProfile", module, "A simple data class to represent a data profile for a feature", fields,
      {.frozen = true, .eq = false});
  cls.def("__post_init__", [](FeatureDataProfile& self) { FeatureDataProfile::finish(self); });
  cls.def("__eq__", [](const FeatureDataProfile& self, nb::handle other) -> nb::object {
    FeatureDataProfile* that = nullptr;
    // For an object of another class, NotImplemented lets Python try the other operand and then
    // fall back to identity, so `==` gives False there instead of raising.
    if (!nb::try_cast<FeatureDataProfile*>(other, that) || that == nullptr) return nb::borrow(Py_NotImplemented);
    return nb::bool_(self.feature == that->feature && self.condition == that->condition);
  });
  // Must use the same fields as `__eq__`, or equal profiles could land in different places of a
  // set or dict.
  cls.def("__hash__",
          [](const FeatureDataProfile& self) { return nb::hash(common::py::tuple_of(self.feature, self.condition)); });
  return cls;
}

nb::object bind_data_profile_class(nb::handle scope, const char* module, nb::handle dataset_type) {
  nb::module_ builtins = common::py::cached_module("builtins");
  std::vector<RecordField> fields = {
      {"name", builtins.attr("str"), nb::object(), false},
      {"type", nb::borrow(dataset_type), dataset_type.attr("Base"), false},
      {"hash", builtins.attr("str"), nb::str(""), false},
      {"feature_profiles", builtins.attr("list"), nb::object(), true},
  };
  auto cls = config::py::bind_record<DataProfile>(scope, "DataProfile", module,
                                                  "A simple data class to represent a data profile", fields, {});
  cls.def("add_feature_profile", &add_feature_profile, nb::arg("afeature_profile"));
  return cls;
}

namespace {

// The profile of a NumPy numeric or boolean column, or the counts of a column of texts unless
// its kind is continuous (whose extremes are pandas' numbers), counted natively in one pass
// over the table column the dataset's tables read it as; nothing for any other column, and
// for dates, which pandas reads unless they are date-times (`native_dates`).
std::optional<NumberSummary> native_summary(nb::handle values, FeatureType kind) {
  // `owner` holds the array whose buffer the column borrows. It is declared before the GIL
  // release, so it outlives the summary and is dropped only once the GIL is held again.
  nb::object owner;
  if (std::optional<TableColumn> column = numeric_table_column(values, owner)) {
    nb::gil_scoped_release release;
    return kind_summary(*column, kind, {}, true);
  }
  // Reached only by columns that are not plain numbers. A continuous column of texts such as "10"
  // and "9" needs its extremes compared as numbers, so it is left to `to_numeric` in the caller.
  if (kind == FeatureType::Continuous || kind == FeatureType::Date) return std::nullopt;
  FrameTable table;
  add_columns(table, values);
  const TableColumn& column = table.table->column(0);
  if (column.type() != ColumnType::kCategorical) return std::nullopt;
  nb::gil_scoped_release release;
  return kind_summary(column, kind, {}, true);
}

// The summary of a column of date-times (naive or time-zone aware), or nothing.
std::optional<DateSummary> native_dates(nb::handle values) {
  nb::object owner;
  // Dates kept as texts or Python objects have no date-time dtype; they return nothing here and
  // are parsed by pandas in the caller.
  if (!is_datetime_type(values.attr("dtype"))) return std::nullopt;
  const std::optional<TableColumn> column = datetime_column(values, owner);
  if (!column) return std::nullopt;
  nb::gil_scoped_release release;
  return date_summary(*column, {}, true);
}

// A profile record; the missing share is taken over `divisor` rows (0 without rows).
nb::object record_of(nb::handle afeature, nb::handle atype, std::int64_t distinct, nb::handle minimum,
                     nb::handle maximum, std::int64_t missing, std::int64_t divisor, nb::handle condition) {
  using namespace nb::literals;
  // The share is a fraction, not a number out of 100: 3 missing of 12 rows gives 0.25.
  const double share = divisor > 0 ? static_cast<double>(missing) / static_cast<double>(divisor) : 0.0;
  // FeatureDataProfile is a record class made when the module is bound, held since.
  return common::py::held_object(kFeatureDataProfileKey)(
      "feature"_a = afeature, "type"_a = atype, "distinct_values"_a = distinct, "minimum"_a = minimum,
      "maximum"_a = maximum, "missing_values"_a = missing, "missing_values_percentage"_a = share,
      "condition"_a = condition);
}

}  // namespace

// Asks in a fixed order and the first true answer wins; a name that gets no true answer counts as
// a date.
FeatureType feature_kind(nb::handle dataset, nb::handle name) {
  if (common::py::truth(dataset.attr("is_categorical_feature")(name))) return FeatureType::Categorical;
  if (common::py::truth(dataset.attr("is_continuous_feature")(name))) return FeatureType::Continuous;
  if (common::py::truth(dataset.attr("is_id_feature")(name))) return FeatureType::ID;
  return FeatureType::Date;
}

nb::object feature_profile_record(nb::handle afeature, nb::handle atype, const NumberSummary& summary,
                                  std::int64_t divisor, nb::handle condition) {
  // Compares by identity with the enum member, so any other kind gets NaN extremes even if the
  // summary holds numbers.
  const bool continuous = atype.is(nb::type<FeatureType>().attr("Continuous"));
  return record_of(afeature, atype, summary.distinct, nb::float_(continuous ? summary.minimum : NAN),
                   nb::float_(continuous ? summary.maximum : NAN), summary.missing, divisor, condition);
}

nb::object date_profile_record(nb::handle afeature, nb::handle atype, const DateSummary& summary, std::int64_t divisor,
                               nb::handle condition) {
  // Instants stay Python integers: present-day nanosecond counts are near 1.7e18, beyond 2**53,
  // and a float would round them.
  auto instant = [](const std::optional<std::int64_t>& value) -> nb::object {
    return value ? nb::object(nb::int_(*value)) : nb::object(nb::float_(NAN));
  };
  return record_of(afeature, atype, summary.distinct, instant(summary.earliest), instant(summary.latest),
                   summary.missing, divisor, condition);
}

nb::object feature_profile_from_values(nb::handle afeature, nb::handle feature_vals, nb::handle atype,
                                       std::int64_t number_of_samples, nb::handle condition) {
  using namespace nb::literals;
  nb::module_ pandas = common::py::cached_module("pandas");
  // A Series is read as it is; any other sequence as a column of objects.
  nb::object values = nb::isinstance(feature_vals, pandas.attr("Series"))
                          ? nb::borrow(feature_vals)
                          : pandas.attr("Series")(nb::list(feature_vals), "dtype"_a = "object");
  const auto rows = static_cast<std::int64_t>(nb::len(values));
  // With 5 missing values in a group of 50 rows from a dataset of 200 samples, a condition gives
  // 5/50 = 0.1. Without a condition the same 5 are divided by 200, giving 0.025.
  const std::int64_t divisor = condition.is_none() ? number_of_samples : rows;
  // A kind that is no FeatureType is profiled as a categorical column is.
  FeatureType kind = FeatureType::Categorical;
  // Only the local `kind` falls back; the record still carries `atype` as it was given.
  nb::try_cast(atype, kind);
  if (kind == FeatureType::Date) {
    if (const std::optional<DateSummary> summary = native_dates(values)) {
      return date_profile_record(afeature, atype, *summary, divisor, condition);
    }
  } else if (const std::optional<NumberSummary> summary = native_summary(values, kind)) {
    return feature_profile_record(afeature, atype, *summary, divisor, condition);
  }
  // The pandas route: for 3, None, 3, 7, None, three values are present, two are missing and two
  // are distinct.
  nb::object present = values.attr("dropna")();
  const std::int64_t missing = rows - static_cast<std::int64_t>(nb::len(present));

  // Every kind counts its distinct present values (1 and 1.0 are one value).
  const std::int64_t distinct = nb::cast<std::int64_t>(present.attr("nunique")());
  nb::object minimum = nb::float_(NAN);
  nb::object maximum = nb::float_(NAN);
  // A column with no present value skips this step and keeps NaN for both extremes. A text that is
  // no number makes `to_numeric` raise, and the error reaches the caller.
  if (kind == FeatureType::Continuous && nb::len(present) > 0) {
    nb::object numbers = pandas.attr("to_numeric")(present);
    minimum = nb::float_(numbers.attr("min")());
    maximum = nb::float_(numbers.attr("max")());
  } else if (kind == FeatureType::Date && nb::len(present) > 0) {
    nb::object dates = pandas.attr("to_datetime")(present);
    // A Timestamp's `value` is its integer count of nanoseconds since 1970, the same form that
    // `date_profile_record` stores.
    minimum = dates.attr("min")().attr("value");
    maximum = dates.attr("max")().attr("value");
  }
  return record_of(afeature, atype, distinct, minimum, maximum, missing, divisor, condition);
}

}  // namespace pellar::core::datasets::py
