#include "core/pipelines/fingerprint/py/fingerprint_records.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::core::pipelines::fingerprint::py {
namespace {

using namespace nb::literals;

std::string quoted_names(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    text += "'" + names[i] + "'";
  }
  return text;
}

nb::object pandas() { return common::py::cached_module("pandas"); }

// The records' dictionaries, one row per record of a table ("no columns" when there is none).
template <typename T, typename ToDict>
nb::list record_rows(nb::handle records, ToDict to_dict) {
  nb::list rows;
  for (nb::handle item : records) {
    if (nb::isinstance<T>(item)) {
      rows.append(to_dict(nb::cast<const T&>(item)));
    } else {
      rows.append(item.attr("to_dict")());
    }
  }
  return rows;
}

bool equals(nb::handle a, nb::handle b) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

}  // namespace

int Record::traverse(visitproc visit, void* arg) const {
  for (const nb::object& value : values) {
    if (value.ptr() != nullptr) Py_VISIT(value.ptr());
  }
  return 0;
}

void Record::clear() {
  for (nb::object& value : values) value.reset();
}

const std::vector<FieldSpec>& metric_fields() {
  static const std::vector<FieldSpec> fields = {{"name", FieldInit::kRequired, true},
                                                {"types", FieldInit::kRequired, true},
                                                {"method", FieldInit::kRequired, true}};
  return fields;
}

const std::vector<FieldSpec>& fingerprint_fields() {
  static const std::vector<FieldSpec> fields = {{"feature", FieldInit::kRequired, true},
                                                {"type", FieldInit::kRequired, true},
                                                {"metrics", FieldInit::kRequired, true},
                                                {"group", FieldInit::kNone, true}};
  return fields;
}

const std::vector<FieldSpec>& result_fields() {
  static const std::vector<FieldSpec> fields = {{"description", FieldInit::kRequired, true},
                                                {"passed", FieldInit::kRequired, true},
                                                {"feature", FieldInit::kRequired, true},
                                                {"group", FieldInit::kNone, true},
                                                {"metric", FieldInit::kNone, true},
                                                {"metric_value", FieldInit::kNone, true},
                                                {"metric_value_other", FieldInit::kNone, true}};
  return fields;
}

const std::vector<FieldSpec>& match_fields() {
  static const std::vector<FieldSpec> fields = {{"grouping", FieldInit::kRequired, true},
                                                {"similarity", FieldInit::kRequired, true}};
  return fields;
}

const std::vector<FieldSpec>& compare_result_fields() {
  static const std::vector<FieldSpec> fields = {
      {"type", FieldInit::kRequired, true},        {"results", FieldInit::kRequired, false},
      {"matching", FieldInit::kNewList, true},     {"results_df", FieldInit::kDerived, false},
      {"matching_df", FieldInit::kDerived, false}, {"passed", FieldInit::kDerived, true},
      {"failed", FieldInit::kDerived, true},       {"total", FieldInit::kDerived, true}};
  return fields;
}

void construct_record(Record& record, const char* type_name, const std::vector<FieldSpec>& fields, nb::args args,
                      nb::kwargs kwargs) {
  const std::string where = std::string(type_name) + ".__init__()";
  std::size_t accepted = 0;
  for (const FieldSpec& field : fields) accepted += field.init == FieldInit::kDerived ? 0 : 1;
  if (nb::len(args) > accepted) {
    throw common::TypeMismatch(where + " takes " + std::to_string(accepted + 1) + " positional arguments but " +
                               std::to_string(nb::len(args) + 1) + " were given");
  }
  record.values.assign(fields.size(), nb::object());
  for (std::size_t i = 0; i < nb::len(args); ++i) record.values[i] = nb::borrow(args[i]);
  for (auto [key, value] : kwargs) {
    const std::string name = nb::cast<std::string>(key);
    std::size_t position = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].init != FieldInit::kDerived && name == fields[i].name) position = i;
    }
    if (position == fields.size()) {
      throw common::TypeMismatch(where + " got an unexpected keyword argument '" + name + "'");
    }
    if (record.values[position].is_valid()) {
      throw common::TypeMismatch(where + " got multiple values for argument '" + name + "'");
    }
    record.values[position] = nb::borrow(value);
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (record.values[i].is_valid()) continue;
    switch (fields[i].init) {
      case FieldInit::kRequired:
        missing.emplace_back(fields[i].name);
        break;
      case FieldInit::kNone:
        record.values[i] = nb::none();
        break;
      case FieldInit::kNewList:
        record.values[i] = nb::list();
        break;
      case FieldInit::kDerived:
        record.values[i] = nb::none();
        break;
    }
  }
  if (!missing.empty()) {
    throw common::TypeMismatch(where + " missing " + std::to_string(missing.size()) + " required positional argument" +
                               (missing.size() == 1 ? "" : "s") + ": " + quoted_names(missing));
  }
}

nb::str record_text(const Record& record, const char* type_name, const std::vector<FieldSpec>& fields) {
  std::string text = std::string(type_name) + "(";
  bool first = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!fields[i].shown) continue;
    if (!first) text += ", ";
    first = false;
    text += fields[i].name;
    text += "=";
    text += nb::cast<std::string>(nb::repr(record.values[i]));
  }
  return nb::str((text + ")").c_str());
}

bool records_equal(const Record& a, const Record& b, const std::vector<FieldSpec>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].init == FieldInit::kDerived) continue;
    if (!equals(a.values[i], b.values[i])) return false;
  }
  return true;
}

nb::object new_fingerprint(nb::object feature, nb::object type, nb::object metrics, nb::object group) {
  FingerPrint record;
  record.values = {std::move(feature), std::move(type), std::move(metrics), std::move(group)};
  return nb::cast(std::move(record));
}

nb::object new_result(nb::object description, bool passed, nb::object feature, nb::object group, nb::object metric,
                      nb::object value, nb::object value_other) {
  Result record;
  record.values = {std::move(description), nb::bool_(passed), std::move(feature),    std::move(group),
                   std::move(metric),      std::move(value),  std::move(value_other)};
  return nb::cast(std::move(record));
}

nb::object new_match(nb::object grouping, double similarity) {
  Match record;
  record.values = {std::move(grouping), nb::float_(similarity)};
  return nb::cast(std::move(record));
}

nb::object new_compare_result(nb::object type, nb::object results) {
  CompareResult record;
  record.values.assign(compare_result_fields().size(), nb::none());
  record.values[kCmpType] = std::move(type);
  record.values[kCmpResults] = std::move(results);
  record.values[kCmpMatching] = nb::list();
  compare_result_post_init(record);
  return nb::cast(std::move(record));
}

nb::dict result_to_dict(const Result& result) {
  nb::dict out;
  const char* keys[] = {"Description", "Passed", "Feature", "Group", "Metric", "Value 1", "Value 2"};
  for (std::size_t i = 0; i < 7; ++i) out[keys[i]] = result.values[i];
  return out;
}

nb::dict match_to_dict(const Match& match) {
  nb::dict out;
  out["grouping"] = match.values[kMatchGrouping];
  out["similarity"] = match.values[kMatchSimilarity];
  return out;
}

void compare_result_post_init(CompareResult& record) {
  nb::object frame_type = pandas().attr("DataFrame");
  nb::list rows = record_rows<Result>(record.values[kCmpResults], result_to_dict);
  nb::object results_df = frame_type(rows);
  nb::object matching_df = frame_type(record_rows<Match>(record.values[kCmpMatching], match_to_dict));
  long passed = 0;
  long failed = 0;
  // Counted over the results' "Passed" values, as the table's value counts take them: a value
  // equal to True passed, one equal to False failed, any other (None, NaN) neither.
  nb::object yes = nb::bool_(true);
  nb::object no = nb::bool_(false);
  for (nb::handle row : rows) {
    if (!nb::isinstance<nb::dict>(row) || !nb::borrow<nb::dict>(row).contains("Passed")) continue;
    nb::object value = row["Passed"];
    if (equals(value, yes)) {
      ++passed;
    } else if (equals(value, no)) {
      ++failed;
    }
  }
  record.values[kCmpResultsDf] = results_df;
  record.values[kCmpMatchingDf] = matching_df;
  record.values[kCmpPassed] = nb::int_(passed);
  record.values[kCmpFailed] = nb::int_(failed);
  record.values[kCmpTotal] = nb::int_(passed + failed);
}

nb::str compare_result_html(const CompareResult& record) {
  const std::string gap = "\n        ";
  nb::object type = record.values[kCmpType];
  nb::object value = nb::hasattr(type, "value") ? type.attr("value") : type;
  auto table = [](nb::handle frame) {
    return nb::cast<std::string>(
        frame.attr("to_html")("max_rows"_a = 10, "show_dimensions"_a = true, "escape"_a = true));
  };
  std::string html =
      "<div>" + gap + "<h4>Data is a <b>" + nb::cast<std::string>(nb::str(value)) + "</b> of the first dataset</h4>" +
      gap + "<p>" + nb::cast<std::string>(nb::str(record.values[kCmpPassed])) + " checks passed, " +
      nb::cast<std::string>(nb::str(record.values[kCmpFailed])) + " failed.</p>" + gap +
      table(record.values[kCmpResultsDf]) + gap + table(record.values[kCmpMatchingDf]) + gap + "</div>" + gap;
  return nb::str(html.c_str());
}

}  // namespace pellar::core::pipelines::fingerprint::py
