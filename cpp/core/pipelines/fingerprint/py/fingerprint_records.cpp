#include "core/pipelines/fingerprint/py/fingerprint_records.hpp"

#include <string>
#include <utility>

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::core::pipelines::fingerprint::py {
namespace {

using namespace nb::literals;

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

}  // namespace

int CompareResult::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, type, results, matching, results_df, matching_df, passed, failed, total);
}

void CompareResult::clear() {
  for (nb::object* member : {&type, &results, &matching, &results_df, &matching_df, &passed, &failed, &total}) {
    member->reset();
  }
}

CompareResult new_compare_result(nb::object type, nb::object results, nb::object matching) {
  CompareResult record;
  record.type = std::move(type);
  record.results = std::move(results);
  record.matching = std::move(matching);
  compare_result_post_init(record);
  return record;
}

nb::str compare_result_text(const CompareResult& record) {
  std::string text = "CompareResult(";
  const std::pair<const char*, const nb::object*> shown[] = {{"type", &record.type},
                                                             {"matching", &record.matching},
                                                             {"passed", &record.passed},
                                                             {"failed", &record.failed},
                                                             {"total", &record.total}};
  for (const auto& [name, value] : shown) {
    if (text.back() != '(') text += ", ";
    text += std::string(name) + "=" + nb::cast<std::string>(nb::repr(*value));
  }
  text += ")";
  return nb::str(text.data(), text.size());
}

nb::object compare_results_equal(const CompareResult& record, nb::handle other) {
  if (!nb::isinstance<CompareResult>(other)) return nb::borrow(Py_NotImplemented);
  const CompareResult& that = nb::cast<const CompareResult&>(other);
  return nb::bool_(record.type.equal(that.type) && record.results.equal(that.results) &&
                   record.matching.equal(that.matching));
}

nb::dict result_to_dict(const Result& result) {
  nb::dict out;
  out["Description"] = result.description;
  out["Passed"] = result.passed;
  out["Feature"] = result.feature;
  out["Group"] = result.group;
  out["Metric"] = result.metric;
  out["Value 1"] = result.metric_value;
  out["Value 2"] = result.metric_value_other;
  return out;
}

nb::dict match_to_dict(const Match& match) {
  nb::dict out;
  out["grouping"] = match.grouping;
  out["similarity"] = match.similarity;
  return out;
}

void compare_result_post_init(CompareResult& record) {
  nb::object frame_type = pandas().attr("DataFrame");
  nb::list rows = record_rows<Result>(record.results, result_to_dict);
  nb::object results_df = frame_type(rows);
  nb::object matching_df = frame_type(record_rows<Match>(record.matching, match_to_dict));
  long passed = 0;
  long failed = 0;
  // Counted over the results' "Passed" values, as the table's value counts take them: a value
  // equal to True passed, one equal to False failed, any other (None, NaN) neither.
  nb::object yes = nb::bool_(true);
  nb::object no = nb::bool_(false);
  for (nb::handle row : rows) {
    if (!nb::isinstance<nb::dict>(row) || !nb::borrow<nb::dict>(row).contains("Passed")) continue;
    nb::object value = row["Passed"];
    if (value.equal(yes)) {
      ++passed;
    } else if (value.equal(no)) {
      ++failed;
    }
  }
  record.results_df = results_df;
  record.matching_df = matching_df;
  record.passed = nb::int_(passed);
  record.failed = nb::int_(failed);
  record.total = nb::int_(passed + failed);
}

nb::str compare_result_html(const CompareResult& record) {
  const std::string gap = "\n        ";
  nb::object type = record.type;
  nb::object value = nb::hasattr(type, "value") ? type.attr("value") : type;
  // The relation and the counts are the record's values, which a user may set to any text:
  // escaped as the tables escape their cells.
  nb::object escape = common::py::cached_module("html").attr("escape");
  auto text = [&](nb::handle shown) { return nb::cast<std::string>(escape(nb::str(shown))); };
  auto table = [](nb::handle frame) {
    return nb::cast<std::string>(
        frame.attr("to_html")("max_rows"_a = 10, "show_dimensions"_a = true, "escape"_a = true));
  };
  std::string html = "<div>" + gap + "<h4>Data is a <b>" + text(value) + "</b> of the first dataset</h4>" + gap +
                     "<p>" + text(record.passed) + " checks passed, " + text(record.failed) + " failed.</p>" + gap +
                     table(record.results_df) + gap + table(record.matching_df) + gap + "</div>" + gap;
  return nb::str(html.data(), html.size());
}

}  // namespace pellar::core::pipelines::fingerprint::py
