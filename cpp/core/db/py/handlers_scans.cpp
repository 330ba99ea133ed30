#include "core/db/py/handlers.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/db/py/handler_support.hpp"
#include "core/db/py/records.hpp"
#include "core/db/py/session.hpp"
#include "core/db/py/session_rows.hpp"
#include "core/db/scan_results.hpp"
#include "core/db/scan_writers.hpp"

using namespace nanobind::literals;

namespace pellar::core::db::py {
namespace {

using namespace handler_support;

nb::object utc_now() {
  nb::module_ dt = common::py::cached_module("datetime");
  return dt.attr("datetime").attr("now")(dt.attr("timezone").attr("utc")).attr("replace")("tzinfo"_a = nb::none());
}

nb::object scan_status(const char* member) { return scan_status_member(member); }

std::optional<std::string> optional_text(nb::handle value) {
  if (value.is_none()) return std::nullopt;
  return nb::cast<std::string>(nb::str(value));
}

// A copy of a configuration the JSON writer accepts: values of kinds it refuses are
// replaced by their text form.
nb::object writable_config(nb::handle value) {
  if (nb::isinstance<nb::dict>(value)) {
    nb::dict out;
    for (auto [k, v] : nb::borrow<nb::dict>(value)) out[k] = writable_config(v);
    return out;
  }
  if (nb::isinstance<nb::list>(value) || nb::isinstance<nb::tuple>(value)) {
    nb::list out;
    for (nb::handle item : value) out.append(writable_config(item));
    return out;
  }
  if (value.is_none() || nb::isinstance<nb::str>(value) || nb::isinstance<nb::bool_>(value) ||
      nb::isinstance<nb::int_>(value) || nb::isinstance<nb::float_>(value)) {
    return nb::borrow(value);
  }
  try {
    json_serializer(value);
    return nb::borrow(value);
  } catch (nb::python_error&) {
  } catch (std::exception&) {
  }
  return nb::str(value);
}

// The JSON text of the configuration a scan ran with (NULL without one).
std::optional<std::string> scan_config_json(nb::handle scan_function) {
  nb::object config = config_in_force(!scan_function.is_none());
  if (config.is_none()) return std::nullopt;
  try {
    return json_serializer(config);
  } catch (nb::python_error&) {
  } catch (std::exception&) {
  }
  return json_serializer(writable_config(config));
}

void check_metric_map(nb::handle metrics) {
  if (metrics.is_none()) return;
  for (auto [k, v] : nb::borrow<nb::dict>(metrics)) check_metric_value(k, v);
}

// PipelineState.COMPLETE (value 3), read by its member name where the state has one.
bool is_complete(nb::handle state) {
  if (nb::hasattr(state, "name")) return nb::str(attr(state, "name")).equal(nb::str("COMPLETE"));
  return nb::cast<long long>(nb::int_(state)) == 3;
}

// Store.get(name, default) of a pipeline.
nb::object store_get(nb::handle pipeline, const char* name) {
  return attr(pipeline, "store").attr("get")(name, nb::dict());
}

// Issues written per transaction: however many a scan finds, no writer holds the
// database's write lock for more than a moment.
constexpr std::size_t kIssuesPerTransaction = 2000;

// Stores a scan's results and then its final status. The scan stays STARTED while its
// rows go in, so a reader never takes a scan for finished while its issues still come.
void finish_scan(nb::handle session, nb::handle scan_record, const char* status, ScanResultRows& rows,
                 nb::handle scan_function) {
  nb::object end_time = utc_now();  // the scan's work ended; storing it is not part of it
  rows.config = scan_config_json(scan_function);
  session_add(session, scan_record);
  session_commit(session);
  {
    std::shared_ptr<common::sql::Session> sql = session_state(session).sql;
    const std::string scan_id = nb::cast<std::string>(nb::str(attr(scan_record, "id")));
    nb::gil_scoped_release release;
    store_scan_results(*sql, scan_id, rows, kIssuesPerTransaction);
  }
  // The results are read back from their rows when asked for.
  for (const char* relation : {"config", "issues", "issuesaggregate", "segments", "metrics"}) {
    forget_relation(scan_record, relation);
  }
  nb::setattr(scan_record, "end_time", end_time);
  nb::setattr(scan_record, "status", scan_status(status));
  session_add(session, scan_record);
  session_commit(session);
}

// Metric rows of a pipeline's or result's mapping of names to values, one row a name.
void add_metric_rows(ScanResultRows& rows, nb::handle metrics) {
  if (metrics.is_none()) return;
  for (auto [name, value] : nb::borrow<nb::dict>(metrics)) {
    nb::dict entry;
    entry[name] = value;
    rows.metrics.push_back(metric_row(entry));
  }
}

void add_aggregate_rows(ScanResultRows& rows, nb::handle aggregates) {
  for (nb::handle aggregate : aggregates) {
    nb::list params;
    rows.aggregates.push_back(issue_aggregate_row(aggregate, params));
  }
}

}  // namespace

void scan_started(nb::handle snapshot, nb::handle scan_ref, nb::handle scan_type) {
  nb::object row;
  guarded([&](nb::handle session) {
    TableLocks locks(session, {"scantype"});
    nb::dict type_values;
    type_values["name"] = attr(scan_type, "value");
    nb::object type_row = get_or_create(session, cls("scantype"), nb::borrow<nb::kwargs>(type_values));
    nb::object snapshot_id = attr(snapshot, "id");
    const long long n = count_where(session, "scan", {{"snapshot_id", snapshot_id}}) + 1;
    nb::dict values;
    values["name"] = nb::str(("Scan " + std::to_string(n)).c_str());
    values["snapshot_id"] = snapshot_id;
    values["start_time"] = utc_now();
    values["status"] = scan_status("STARTED");
    values["type"] = type_row;
    row = cls("scan")(**values);
    session_add(session, row);
    session_flush(session);
    // Known as this process's before its row is committed: should the process end before
    // the scan does, the next session marks it FAILED.
    note_scan_writer(get_engine()->file(), nb::cast<std::string>(nb::str(attr(row, "id"))));
    session_commit(session);
  });
  scan_ref[nb::str("scan")] = row;
  announce(row);
}

nb::list get_metric_from_pipeline(nb::handle pipeline, nb::handle metric_type) {
  if (pipeline.is_none()) return nb::list();
  std::string key = nb::cast<std::string>(metric_type) + "_metrics";
  nb::object stored = store_get(pipeline, key.c_str());
  nb::object name = attr(pipeline, "name");
  if (common::py::sequence_contains(stored.attr("keys")(), name)) return nb::list(stored[name]);
  return nb::list();
}

void scan_finished(nb::handle, nb::handle scan_record, nb::handle pipelines, nb::handle scan_function) {
  guarded([&](nb::handle session) {
    // Every metric value is checked before anything else of the pipelines is read.
    static const char* const kKinds[] = {"computed", "diff", "protected"};
    ScanResultRows rows;
    for (nb::handle pipeline : pipelines) {
      nb::object metrics = store_get(pipeline, "metrics");
      check_metric_map(metrics);
      add_metric_rows(rows, metrics);
      for (const char* kind : kKinds) {
        for (nb::handle entry : get_metric_from_pipeline(pipeline, nb::str(kind))) {
          rows.metrics.push_back(metric_row(entry));  // the empty-metric error first
          check_metric_map(entry);
        }
      }
    }
    bool all_complete = true;
    for (nb::handle pipeline : pipelines) {
      if (!is_complete(attr(pipeline, "state"))) all_complete = false;
    }
    for (nb::handle pipeline : pipelines) {
      const std::size_t first = rows.segments.size();
      std::vector<SegmentRuleLinks> links;
      for (nb::handle segment : attr(pipeline, "get_segments")()) {
        rows.segments.push_back(segment_row(segment));
        links.push_back({optional_text(attr(segment, "raw_business_rule")),
                         optional_text(attr(segment, "parent_segment_business_rule"))});
      }
      link_pipeline_parents(rows.segments, first, links);
    }
    const std::vector<std::string> names = segment_names(rows.segments);
    for (nb::handle pipeline : pipelines) {
      for (nb::handle issue : attr(pipeline, "get_issues_output")()) rows.issues.push_back(issue_row(names, issue));
      add_aggregate_rows(rows, attr(pipeline, "get_aggregate_issues")());
    }
    finish_scan(session, scan_record, all_complete ? "COMPLETED" : "FAILED", rows, scan_function);
  });
  announce(scan_record);
}

void scan_execution_finished(nb::handle, nb::handle scan_record, nb::handle scan_result, nb::handle scan_function) {
  guarded([&](nb::handle session) {
    nb::object result_metrics = attr(scan_result, "metrics");
    check_metric_map(result_metrics);
    ScanResultRows rows;
    for (nb::handle segment : attr(scan_result, "segments")) rows.segments.push_back(segment_row(segment));
    add_metric_rows(rows, result_metrics);
    const std::vector<std::string> names = segment_names(rows.segments);
    for (nb::handle issue : attr(scan_result, "issues")) rows.issues.push_back(issue_row(names, issue));
    add_aggregate_rows(rows, attr(scan_result, "aggregate_issues"));
    finish_scan(session, scan_record, "COMPLETED", rows, scan_function);
  });
  announce(scan_record);
}

void scan_failed(nb::handle scan_record) {
  guarded([&](nb::handle session) {
    // What the failed work left pending is discarded; the row keeps its start. A failed
    // scan keeps none of its results: those of its slices already stored go too.
    session_rollback(session);
    for (const char* relation : {"issues", "issuesaggregate", "metrics", "segments"}) {
      nb::setattr(scan_record, relation, nb::list());
    }
    nb::object id = attr(scan_record, "id");
    if (!id.is_none()) {
      std::shared_ptr<common::sql::Session> sql = session_state(session).sql;
      const std::string key = nb::cast<std::string>(nb::str(id));
      nb::gil_scoped_release release;
      delete_scan_results(*sql, key);
    }
    nb::setattr(scan_record, "end_time", utc_now());
    nb::setattr(scan_record, "status", scan_status("FAILED"));
    session_add(session, scan_record);
    session_commit(session);
  });
  announce(scan_record);
}

}  // namespace pellar::core::db::py
