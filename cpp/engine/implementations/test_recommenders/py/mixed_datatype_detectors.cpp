#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "common/py/import_cache.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {
namespace {

constexpr const char* kSeparatorPattern = R"([-_.:|/\\;,\s])";
constexpr const char* kEmailPattern = R"(^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]+$)";

/// The sample's object columns, in column order: (name, column).
std::vector<std::pair<nb::object, nb::object>> object_columns(nb::handle sample) {
  std::vector<std::pair<nb::object, nb::object>> columns;
  nb::object items = sample.attr("items")();
  for (nb::handle item : items) {
    nb::object name = item[0];
    nb::object column = item[1];
    if (column.attr("dtype").equal(nb::str("object"))) columns.emplace_back(name, column);
  }
  return columns;
}

bool metric_selected(nb::handle entry, const char* metric) {
  nb::object filter = entity(entry).parameters["metric_filter"];
  return PySequence_Contains(filter.ptr(), nb::str(metric).ptr()) == 1;
}

/// The first pool entry naming `metric`, bound to `features`; nothing when none qualified.
nb::list bind_first(nb::handle pool, nb::handle state, const nb::list& features, const char* metric) {
  nb::list result;
  if (nb::len(features) == 0) return result;
  for (nb::handle entry : pool_entries(pool, Category::kMixedDatatypes)) {
    if (metric_selected(entry, metric)) {
      result.append(nb::cast(entity(entry).create_entity(state, features)));
      break;
    }
  }
  return result;
}

nb::list bind_all(nb::handle pool, nb::handle state, const nb::list& features, const char* metric) {
  nb::list result;
  for (nb::handle entry : pool_entries(pool, Category::kMixedDatatypes)) {
    if (metric_selected(entry, metric)) result.append(nb::cast(entity(entry).create_entity(state, features)));
  }
  return result;
}

bool all_true(nb::handle flags) { return truth(flags.attr("all")()); }

/// Runs a column test; an `AttributeError` (pandas refusing string operations) skips the column.
template <typename Test>
nb::list text_columns_where(nb::handle sample, Test test) {
  nb::list features;
  for (const auto& [name, column] : object_columns(sample)) {
    try {
      if (test(column)) features.append(name);
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_AttributeError)) throw;
    }
  }
  return features;
}

}  // namespace

bool is_valid_uuid(nb::handle value) {
  std::string text = nb::cast<std::string>(nb::str(value));
  for (std::string_view prefix : {std::string_view("urn:"), std::string_view("uuid:")}) {
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix))
      text.erase(at, prefix.size());
  }
  std::size_t first = text.find_first_not_of("{}");
  std::size_t last = text.find_last_not_of("{}");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    ++digits;
  }
  return digits == 32;
}

nb::list recommend_datetime_tests(nb::handle pool, nb::handle state, nb::handle sample) {
  nb::list features;
  nb::object warnings = common::py::cached_module("warnings");
  nb::object to_datetime = common::py::cached_module("pandas").attr("to_datetime");
  nb::object scope = warnings.attr("catch_warnings")();
  scope.attr("__enter__")();
  try {
    warnings.attr("simplefilter")("ignore", nb::handle(PyExc_UserWarning));
    for (const auto& [name, column] : object_columns(sample)) {
      nb::object converted = to_datetime(column, nb::arg("errors") = "coerce");
      if (truth(converted.attr("notna")().attr("any")())) features.append(name);
    }
  } catch (...) {
    scope.attr("__exit__")(nb::none(), nb::none(), nb::none());
    throw;
  }
  scope.attr("__exit__")(nb::none(), nb::none(), nb::none());
  nb::list result;
  if (nb::len(features) == 0) return result;
  nb::object datetime = entities::py::enum_member("FeatureType", "datetime");
  for (nb::handle entry : pool_entries(pool, Category::kMixedDatatypes)) {
    for (nb::handle kind : entry.attr("feature_type")) {
      if (kind.equal(datetime)) {
        result.append(nb::cast(entity(entry).create_entity(state, features)));
        break;
      }
    }
  }
  return result;
}

nb::list recommend_tests_for_numerics(nb::handle pool, nb::handle state, nb::handle sample) {
  nb::list mixed_numbers;
  nb::list unique_values;
  nb::object to_numeric = common::py::cached_module("pandas").attr("to_numeric");
  nb::object items = sample.attr("items")();
  for (nb::handle item : items) {
    nb::object name = item[0];
    nb::object column = item[1];
    if (column.attr("dtype").equal(nb::str("object"))) {
      nb::object converted = to_numeric(column, nb::arg("errors") = "coerce");
      if (!truth(converted.attr("isna")().attr("any")())) mixed_numbers.append(name);
    }
    try {
      if (truth(column.attr("is_unique"))) unique_values.append(name);
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_TypeError)) throw;
    }
  }
  nb::list result;
  if (nb::len(mixed_numbers) > 0) {
    for (nb::handle test : bind_all(pool, state, mixed_numbers, "check_mixed_numbers_characters")) result.append(test);
  }
  if (nb::len(unique_values) > 0) {
    for (nb::handle test : bind_all(pool, state, unique_values, "check_unique_integers")) result.append(test);
  }
  return result;
}

nb::list recommend_uuid_test(nb::handle pool, nb::handle state, nb::handle sample) {
  nb::list features;
  for (const auto& [name, column] : object_columns(sample)) {
    bool all_uuids = true;
    for (nb::handle value : column.attr("tolist")()) {
      if (!is_valid_uuid(value)) {
        all_uuids = false;
        break;
      }
    }
    if (all_uuids) features.append(name);
  }
  return bind_first(pool, state, features, "check_valid_uuid");
}

nb::list recommend_mixed_capitalisation_test(nb::handle pool, nb::handle state, nb::handle sample) {
  nb::list features = text_columns_where(sample, [](nb::handle column) {
    nb::object strings = column.attr("str");
    if (all_true(strings.attr("isupper")().attr("dropna")())) return true;
    return all_true(strings.attr("islower")().attr("dropna")());
  });
  return bind_first(pool, state, features, "check_mixed_capitalisation");
}

nb::list recommend_separators_test(nb::handle pool, nb::handle state, nb::handle sample) {
  nb::list features = text_columns_where(sample, [](nb::handle column) {
    return all_true(column.attr("str").attr("contains")(kSeparatorPattern, nb::arg("regex") = true).attr("dropna")());
  });
  return bind_first(pool, state, features, "different_separators_count");
}

nb::list recommend_encodings_tests(nb::handle pool, nb::handle state, nb::handle sample) {
  nb::list features;
  for (const auto& [name, column] : object_columns(sample)) features.append(name);
  return bind_first(pool, state, features, "check_utf_8_encoding");
}

nb::list recommend_emails_tests(nb::handle pool, nb::handle state, nb::handle sample) {
  nb::list features = text_columns_where(sample, [](nb::handle column) {
    return all_true(column.attr("str").attr("match")(kEmailPattern, nb::arg("na") = false));
  });
  return bind_first(pool, state, features, "check_unique_emails");
}

}  // namespace pellar::engine::implementations::test_recommenders::py
