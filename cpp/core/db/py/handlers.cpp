#include "core/db/py/handlers.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "core/config/py/config_stacks.hpp"
#include "core/db/py/events.hpp"
#include "core/db/py/handler_support.hpp"
#include "core/db/py/records.hpp"
#include "core/db/py/session.hpp"
#include "core/issues/py/issues.hpp"

using namespace nanobind::literals;

namespace pellar::core::db::py {
namespace {

using namespace handler_support;

const common::py::Logger kLog("pellar_navlet.core.db.handlers");
constexpr const char* kHandlersModule = "pellar_navlet._native.core.db.handlers";
constexpr const char* kEventsModule = "pellar_navlet._native.core.db.events";

nb::object utc_now() {
  nb::module_ dt = common::py::cached_module("datetime");
  return dt.attr("datetime").attr("now")(dt.attr("timezone").attr("utc")).attr("replace")("tzinfo"_a = nb::none());
}

nb::object scan_status(const char* member) {
  return scan_status_member(member);
}

// The data row of a dataset: known by its name (the dataset's id when the name is the
// empty text) and its overall checksum. `pending` holds the rows this call made already.
nb::object data_row(nb::handle session, nb::handle dataset, nb::list& pending) {
  nb::object name = attr(dataset, "name");
  if (nb::isinstance<nb::str>(name) && nb::len(name) == 0) name = attr(dataset, "id");
  nb::object hash = attr(dataset, "overall_checksum");
  for (nb::handle row : pending) {
    if (attr(row, "name").equal(name) && attr(row, "hash").equal(hash)) return nb::borrow(row);
  }
  nb::dict values;
  values["name"] = name;
  values["hash"] = hash;
  nb::object row = get_or_create(session, cls("data"), nb::borrow<nb::kwargs>(values));
  pending.append(row);
  return row;
}

// The configuration in force: the innermost configured call's arguments, else the loaded
// configuration.
nb::object config_in_force(bool function_first) {
  nb::object config = nb::none();
  if (function_first) config = config::py::get_function_config();
  if (config.is_none()) config = config::py::get_config();
  return config;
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

nb::object scan_config_record(nb::handle scan_function) {
  nb::object config = config_in_force(!scan_function.is_none());
  try {
    json_serializer(config);
  } catch (nb::python_error&) {
    config = writable_config(config);
  } catch (std::exception&) {
    config = writable_config(config);
  }
  nb::dict values;
  values["config"] = config;
  return cls("scanconfig")(**values);
}

bool is_real_number(nb::handle value) {
  if (PyBool_Check(value.ptr())) return false;
  nb::object real = common::py::cached_module("numbers").attr("Real");
  return PyObject_IsInstance(value.ptr(), real.ptr()) == 1;
}

// Fails with the unknown-value message unless the metric value is storable.
void check_metric_value(nb::handle name, nb::handle value) {
  if (is_real_number(value)) return;
  if (nb::isinstance<nb::tuple>(value) && nb::len(value) == 4) return;
  throw common::InvalidArgument("Metric " + std::string(nb::str(name).c_str()) + " has unknown value: " +
                                std::string(nb::repr(value).c_str()) + " (expected float or tuple)");
}

void check_metric_map(nb::handle metrics) {
  if (metrics.is_none()) return;
  for (auto [k, v] : nb::borrow<nb::dict>(metrics)) check_metric_value(k, v);
}

nb::object function_name(nb::handle fn) { return attr(fn, "__name__"); }

std::string text_or_empty_when_none(nb::handle value) {
  return value.is_none() ? std::string() : std::string(nb::str(value).c_str());
}

// PipelineState.COMPLETE (value 3), read by its member name where the state has one.
bool is_complete(nb::handle state) {
  if (nb::hasattr(state, "name")) return nb::str(attr(state, "name")).equal(nb::str("COMPLETE"));
  return nb::cast<long long>(nb::int_(state)) == 3;
}

void announce(nb::handle record) { raise_event("DB_RECORD_CREATED", record); }

// Store.get(name, default) of a pipeline.
nb::object store_get(nb::handle pipeline, const char* name) {
  return attr(pipeline, "store").attr("get")(name, nb::dict());
}

void finish_scan(nb::handle session, nb::handle scan_record, nb::handle segments, nb::handle metrics,
                 nb::handle issues, nb::handle aggregates, nb::handle scan_function) {
  nb::setattr(scan_record, "segments", segments);
  nb::setattr(scan_record, "metrics", metrics);
  nb::setattr(scan_record, "issues", issues);
  nb::setattr(scan_record, "issuesaggregate", aggregates);
  nb::setattr(scan_record, "config", scan_config_record(scan_function));
  session_add(session, scan_record);
  session_commit(session);
}

}  // namespace

void push_content_to_dashboard(nb::handle) {}

void store_created_project(nb::handle project) {
  nb::object row;
  guarded([&](nb::handle session) {
    row = project_to_db(session, project);
    session_add(session, row);
    session_commit(session);
    nb::setattr(project, "id", attr(row, "id"));
  });
  announce(row);
}

namespace {
nb::object project_row(nb::handle session, nb::handle id) {
  nb::object row = session_get(session, cls("project"), id);
  if (row.is_none()) throw common::NotFound("No project row with id " + std::string(nb::str(id).c_str()));
  return row;
}
}  // namespace

void store_updated_project(nb::handle project) {
  nb::object row;
  guarded([&](nb::handle session) {
    row = project_row(session, attr(project, "id"));
    nb::setattr(row, "name", attr(project, "name"));
    nb::setattr(row, "selection_criteria", attr(project, "_selection_criteria"));
    session_commit(session);
  });
  announce(row);
}

void store_updated_kpis(nb::handle project, nb::handle) {
  // The project table has no KPI column: the KPIs live in the library project only.
  nb::object row;
  guarded([&](nb::handle session) {
    row = project_row(session, attr(project, "id"));
    session_commit(session);
  });
  announce(row);
}

void assign_final_pipeline(nb::handle pipeline) {
  // The project table has no final-pipeline column: the row is announced unchanged.
  nb::object row;
  guarded([&](nb::handle session) {
    row = project_row(session, attr(pipeline, "project_id"));
    session_commit(session);
  });
  announce(row);
}

void validate_permissions_to_run_pipeline(nb::handle project) {
  // A convenience of a single-user local store, not access control: every project the
  // library writes is owned by the current user.
  guarded([&](nb::handle session) {
    nb::object user = user_get_current_user(session);
    nb::object id = attr(project, "id");
    if (id.is_none() || !common::py::truth(id)) return;
    nb::setattr(project, "run_validated", nb::bool_(false));
    nb::object row = session_query(session, cls("project")).attr("filter_by")("id"_a = id).attr("first")();
    if (row.is_none()) throw common::NotFound("No project row with id " + std::string(nb::str(id).c_str()));
    nb::object user_id = attr(user, "id");
    const bool owner = attr(row, "owner_id").equal(user_id);
    const long long contributions = nb::cast<long long>(
        session_query(session, cls("contributor"))
            .attr("filter_by")("project_id"_a = attr(row, "id"), "user_id"_a = user_id, "read_only"_a = false)
            .attr("count")());
    nb::setattr(project, "run_validated", nb::bool_(owner || contributions >= 1));
  });
}

nb::object get_record(nb::handle session, nb::handle record_type, nb::kwargs values) {
  // Duplicates made before lookups were serialised are tolerated: the first row wins.
  return session_query(thread_session(session), record_type).attr("filter_by")(**values).attr("first")();
}

nb::object get_or_create(nb::handle session, nb::handle record_type, nb::kwargs values) {
  nb::object found = get_record(session, record_type, values);
  if (!found.is_none()) return found;
  return record_type(**values);
}

std::string join_significant_features(nb::handle names) {
  std::string out;
  bool first = true;
  for (nb::handle name : names) {
    if (!first) out += ',';
    first = false;
    std::string text = nb::cast<std::string>(name);
    for (char c : text) {
      if (c == ',' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

nb::list split_significant_features(nb::handle text) {
  nb::list out;
  if (text.is_none()) return out;
  const std::string s = nb::cast<std::string>(text);
  if (s.empty()) return out;
  std::string current;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      current += s[++i];
    } else if (s[i] == ',') {
      out.append(nb::str(current.c_str(), current.size()));
      current.clear();
    } else {
      current += s[i];
    }
  }
  out.append(nb::str(current.c_str(), current.size()));
  return out;
}

void store_created_dataset(nb::handle adataset) {
  nb::object row;
  guarded([&](nb::handle session) {
    TableLocks locks(session, {"data"});
    nb::list pending;
    row = data_row(session, adataset, pending);
    // The label goes into a copy: the user's live configuration stays as it was.
    nb::object config = common::py::cached_module("copy").attr("deepcopy")(config_in_force(true));
    if (nb::isinstance<nb::dict>(config)) {
      nb::dict mapping = nb::borrow<nb::dict>(config);
      if (mapping.contains("dataset") && nb::isinstance<nb::dict>(mapping["dataset"])) {
        nb::dict section = nb::borrow<nb::dict>(mapping["dataset"]);
        if (!section.contains("label") || nb::borrow(section["label"]).is_none()) {
          section["label"] = attr(adataset, "target_name");
        }
      }
    }
    nb::dict values;
    values["config_details"] = config;
    nb::setattr(row, "config", cls("dataconfig")(**values));
    session_add(session, row);
    session_commit(session);
  });
  announce(row);
}

void store_created_snapshot(nb::handle snapshot) {
  nb::object row;
  guarded([&](nb::handle session) {
    nb::object dataset = attr(snapshot, "dataset");
    nb::object comparison = attr(snapshot, "comparison_dataset");
    nb::object model = attr(snapshot, "model");
    TableLocks locks(session, {"data", "model"});
    nb::list pending;
    nb::object data = data_row(session, dataset, pending);
    nb::object comparison_data = comparison.is_none() ? nb::none() : data_row(session, comparison, pending);
    nb::object model_row = nb::none();
    if (!model.is_none()) {
      nb::dict values;
      values["architecture"] = attr(model, "NAME");
      values["label"] = attr(model, "model_label");
      model_row = get_or_create(session, cls("model"), nb::borrow<nb::kwargs>(values));
    }
    nb::dict values;
    values["name"] = attr(snapshot, "name");
    values["pipeline_id"] = attr(snapshot, "pipeline_id");
    values["run_id"] = attr(snapshot, "run_id");
    values["data"] = data;
    values["comparison_data"] = comparison_data;
    values["model"] = model_row;
    values["project_id"] = attr(attr(snapshot, "project"), "id");
    values["stage"] = attr(snapshot, "stage");
    values["status"] = attr(snapshot, "status");
    values["significant_features"] = nb::str(join_significant_features(attr(snapshot, "significant_features")).c_str());
    row = cls("snapshot")(**values);
    session_add(session, row);
    session_commit(session);
    nb::setattr(snapshot, "id", attr(row, "id"));
  });
  announce(row);
}

void scan_started(nb::handle snapshot, nb::handle scan_ref, nb::handle scan_type) {
  nb::object row;
  guarded([&](nb::handle session) {
    TableLocks locks(session, {"scantype"});
    nb::dict type_values;
    type_values["name"] = attr(scan_type, "value");
    nb::object type_row = get_or_create(session, cls("scantype"), nb::borrow<nb::kwargs>(type_values));
    nb::object snapshot_id = attr(snapshot, "id");
    const long long n =
        nb::cast<long long>(session_query(session, cls("scan")).attr("filter_by")("snapshot_id"_a = snapshot_id).attr("count")()) + 1;
    nb::dict values;
    values["name"] = nb::str(("Scan " + std::to_string(n)).c_str());
    values["snapshot_id"] = snapshot_id;
    values["start_time"] = utc_now();
    values["status"] = scan_status("STARTED");
    values["type"] = type_row;
    row = cls("scan")(**values);
    session_add(session, row);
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
    // Every metric value is checked before the first row is made.
    static const char* const kKinds[] = {"computed", "diff", "protected"};
    for (nb::handle pipeline : pipelines) {
      check_metric_map(store_get(pipeline, "metrics"));
      for (const char* kind : kKinds) {
        for (nb::handle entry : get_metric_from_pipeline(pipeline, nb::str(kind))) {
          if (nb::len(entry) == 0) create_metric_record(entry);  // the empty-metric error
          check_metric_map(entry);
        }
      }
    }
    nb::setattr(scan_record, "end_time", utc_now());
    bool all_complete = true;
    for (nb::handle pipeline : pipelines) {
      if (!is_complete(attr(pipeline, "state"))) all_complete = false;
    }
    nb::setattr(scan_record, "status", scan_status(all_complete ? "COMPLETED" : "FAILED"));
    nb::list all_segments;
    for (nb::handle pipeline : pipelines) {
      nb::object segments = attr(pipeline, "get_segments")();
      nb::dict by_rule;
      for (nb::handle segment : segments) {
        nb::object row = create_segment_record(segment);
        by_rule[attr(segment, "business_rule")] = row;
        all_segments.append(row);
      }
      for (nb::handle segment : segments) {
        nb::object parent = issues::py::find_segment_parent(segment, segments);
        nb::object row = by_rule[attr(segment, "business_rule")];
        nb::object parent_row = nb::none();
        if (!parent.is_none()) {
          nb::object rule = attr(parent, "business_rule");
          if (by_rule.contains(rule)) parent_row = by_rule[rule];
        }
        nb::setattr(row, "parent", parent_row);
      }
    }
    nb::list metrics, issues, aggregates;
    for (nb::handle pipeline : pipelines) {
      for (auto [name, value] : nb::borrow<nb::dict>(store_get(pipeline, "metrics"))) {
        nb::dict entry;
        entry[name] = value;
        metrics.append(create_metric_record(entry));
      }
      for (const char* kind : kKinds) {
        for (nb::handle entry : get_metric_from_pipeline(pipeline, nb::str(kind))) metrics.append(create_metric_record(entry));
      }
      for (nb::handle issue : attr(pipeline, "get_issues_output")()) issues.append(create_issue_record(all_segments, issue));
      for (nb::handle aggregate : attr(pipeline, "get_aggregate_issues")()) {
        aggregates.append(create_issueaggregate_record(aggregate));
      }
    }
    finish_scan(session, scan_record, all_segments, metrics, issues, aggregates, scan_function);
  });
  announce(scan_record);
}

void scan_execution_finished(nb::handle, nb::handle scan_record, nb::handle scan_result, nb::handle scan_function) {
  guarded([&](nb::handle session) {
    nb::object result_metrics = attr(scan_result, "metrics");
    check_metric_map(result_metrics);
    nb::setattr(scan_record, "end_time", utc_now());
    nb::setattr(scan_record, "status", scan_status("COMPLETED"));
    nb::list segments, metrics, issues, aggregates;
    for (nb::handle segment : attr(scan_result, "segments")) segments.append(create_segment_record(segment));
    if (!result_metrics.is_none()) {
      for (auto [name, value] : nb::borrow<nb::dict>(result_metrics)) {
        nb::dict entry;
        entry[name] = value;
        metrics.append(create_metric_record(entry));
      }
    }
    for (nb::handle issue : attr(scan_result, "issues")) issues.append(create_issue_record(segments, issue));
    for (nb::handle aggregate : attr(scan_result, "aggregate_issues")) aggregates.append(create_issueaggregate_record(aggregate));
    finish_scan(session, scan_record, segments, metrics, issues, aggregates, scan_function);
  });
  announce(scan_record);
}

void scan_failed(nb::handle scan_record) {
  guarded([&](nb::handle session) {
    // What the failed work left pending is discarded; the row keeps its start.
    session_rollback(session);
    nb::setattr(scan_record, "end_time", utc_now());
    nb::setattr(scan_record, "status", scan_status("FAILED"));
    session_add(session, scan_record);
    session_commit(session);
  });
  announce(scan_record);
}

nb::object create_segment_record(nb::handle asegment) {
  nb::list tags;
  nb::object tag_set = attr(asegment, "tags");
  if (!tag_set.is_none()) {
    for (nb::handle tag : tag_set) {
      if (!nb::isinstance<nb::str>(tag)) throw common::TypeMismatch("sequence item: expected str instance");
      tags.append(tag);
    }
  }
  tags.sort();  // the same stored text in every process
  std::string tag_text = ":";
  for (nb::handle tag : tags) tag_text += nb::cast<std::string>(tag) + ":";
  if (nb::len(tags) == 0) tag_text = "::";
  nb::dict values;
  values["name"] = nb::str(attr(asegment, "name"));
  values["business_rule"] = nb::str(attr(asegment, "business_rule"));
  values["volume"] = attr(asegment, "volume");
  values["volume_percent_total"] = attr(asegment, "volume_percent_total");
  values["metric_tag"] = nb::str(tag_text.c_str());
  return cls("segment")(**values);
}

std::string metric_name(nb::handle issue_metric) {
  if (!common::py::truth(issue_metric)) return std::string();
  if (nb::isinstance<nb::str>(issue_metric)) return nb::cast<std::string>(issue_metric);
  return nb::cast<std::string>(function_name(issue_metric));
}

namespace {
nb::object measure_name(nb::handle measure) {
  if (!common::py::truth(measure)) return nb::str("");
  return function_name(measure);
}
}  // namespace

nb::object create_issue_record(nb::handle segments, nb::handle aissue) {
  nb::str segment_name = nb::str(attr(aissue, "segment"));
  nb::object segment_row = nb::none();
  for (nb::handle row : segments) {
    if (nb::str(attr(row, "name")).equal(segment_name)) {
      segment_row = nb::borrow(row);
      break;
    }
  }
  nb::object feature = attr(aissue, "feature");
  nb::object threshold = attr(aissue, "threshold");
  nb::dict values;
  values["issue"] = nb::str(attr(aissue, "name"));
  // Column names of any kind are stored as their text (an integer name 0 as "0").
  values["feature"] = feature.is_none() || (!common::py::truth(feature) && PyUnicode_Check(feature.ptr())) ? nb::str("")
                                                                                            : nb::str(feature);
  values["metric"] = nb::str(metric_name(attr(aissue, "metric")).c_str());
  values["metric_value"] = attr(aissue, "metric_value");
  values["measure"] = measure_name(attr(aissue, "measure"));
  values["measure_value"] = attr(aissue, "measure_value");
  values["segment"] = segment_row;
  values["lower_threshold"] = threshold[0];
  values["upper_threshold"] = threshold[1];
  values["value"] = nb::str(text_or_empty_when_none(attr(aissue, "value")).c_str());
  values["record"] = nb::str(text_or_empty_when_none(attr(aissue, "record")).c_str());
  return cls("issue")(**values);
}

nb::object create_issueaggregate_record(nb::handle aissue_aggregate) {
  nb::object features = attr(aissue_aggregate, "features");
  nb::object threshold = attr(aissue_aggregate, "threshold");
  nb::dict values;
  values["issue_name"] = nb::str(attr(aissue_aggregate, "name"));
  values["feature_count"] = nb::len(features);
  values["segment_count"] = nb::len(attr(aissue_aggregate, "segments"));
  values["issues_tested_count"] = attr(aissue_aggregate, "total_issues_tested");
  values["issues_found_count"] = attr(aissue_aggregate, "issues_found");
  values["metric"] = nb::str(metric_name(attr(aissue_aggregate, "metric")).c_str());
  values["measure"] = measure_name(attr(aissue_aggregate, "measure"));
  values["lower_threshold"] = threshold[0];
  values["upper_threshold"] = threshold[1];
  // The feature names as JSON holds them: NumPy scalars (integer column names) as Python values.
  nb::list params;
  nb::object generic = common::py::cached_module("numpy").attr("generic");
  for (nb::handle name : features) params.append(nb::isinstance(name, generic) ? name.attr("item")() : nb::borrow(name));
  values["params"] = params;
  return cls("issueaggregate")(**values);
}

nb::object create_metric_record(nb::handle metric_dict) {
  if (nb::len(metric_dict) == 0) {
    throw common::InvalidArgument("Empty Metric: " + std::string(nb::str(metric_dict).c_str()));
  }
  nb::object first = nb::borrow(*nb::iter(metric_dict.attr("items")()));
  nb::object name = first[0];
  nb::object value = first[1];
  check_metric_value(name, value);
  nb::dict values;
  values["name"] = name;
  if (is_real_number(value)) {
    values["value"] = nb::float_(value);
  } else {
    values["privileged"] = value[1];
    values["unprivileged"] = value[3];
  }
  return cls("metric")(**values);
}

namespace {
bool db_handlers_registered = false;  // read and written with the GIL held
}  // namespace

void ensure_db_handlers() {
  if (!db_handlers_registered) register_db_handlers();
}

void register_db_handlers() {
  nb::module_ handlers = common::py::import_module(kHandlersModule);
  nb::module_ charting = common::py::import_module("pellar_navlet._native.core.charting");
  nb::module_ events = common::py::import_module(kEventsModule);
  nb::object Events = events.attr("Events");
  nb::object register_handler = events.attr("register_handler");
  const std::pair<const char*, nb::object> table[] = {
      {"PROJECT_CREATED", handlers.attr("store_created_project")},
      {"PROJECT_UPDATED", handlers.attr("store_updated_project")},
      {"PROJECT_KPIS_UPDATED", handlers.attr("store_updated_kpis")},
      {"DB_RECORD_CREATED", handlers.attr("push_content_to_dashboard")},
      {"VALIDATE_PERMISSIONS_TO_RUN_PIPELINE", handlers.attr("validate_permissions_to_run_pipeline")},
      {"SNAPSHOT_CREATED", handlers.attr("store_created_snapshot")},
      {"SNAPSHOT_CREATED", charting.attr("record_distributions")},
      {"SNAPSHOT_CREATED", charting.attr("record_dataprofile")},
      {"SCAN_STARTED", handlers.attr("scan_started")},
      {"SCAN_FINISHED", handlers.attr("scan_finished")},
      {"SCAN_EXECUTION_FINISHED", handlers.attr("scan_execution_finished")},
      {"SUMMARY_CREATED", handlers.attr("push_content_to_dashboard")},
      {"DATA_PROFILE_CREATED", handlers.attr("push_content_to_dashboard")},
      {"DATASET_CREATED", handlers.attr("store_created_dataset")},
  };
  for (const auto& [event, handler] : table) register_handler(Events.attr(event), handler);
  db_handlers_registered = true;
}

}  // namespace pellar::core::db::py
