#pragma once

#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/db/scan_result_rows.hpp"

namespace pellar::core::db::py {

// The database handlers of the library's events (module core.db.handlers; the data profiles
// and summary histograms of module core.charting are in charting.hpp). Library objects raise events;
// these functions turn them into rows on the raising thread's session. Each handler that
// fails rolls back the thread's uncommitted work and raises again; what it committed
// before stays.

void push_content_to_dashboard(nb::handle record);
void store_created_project(nb::handle project);
void store_updated_project(nb::handle project);
void store_updated_kpis(nb::handle project, nb::handle kpis);
void validate_permissions_to_run_pipeline(nb::handle project);
/// "Assign the given pipeline to the current pipeline": the project row named by the
/// pipeline's `project_id`, committed and announced; bound to no event.
void assign_final_pipeline(nb::handle pipeline);
nb::object get_or_create(nb::handle session, nb::handle record_type, nb::kwargs values);
nb::object get_record(nb::handle session, nb::handle record_type, nb::kwargs values);

void store_created_dataset(nb::handle adataset);
void store_created_snapshot(nb::handle snapshot);
std::string join_significant_features(nb::handle names);
nb::list split_significant_features(nb::handle text);

void scan_started(nb::handle snapshot, nb::handle scan_ref, nb::handle scan_type);
void scan_finished(nb::handle snapshot, nb::handle scan_record, nb::handle pipelines, nb::handle scan_function);
void scan_execution_finished(nb::handle snapshot, nb::handle scan_record, nb::handle scan_result,
                             nb::handle scan_function);
void scan_failed(nb::handle scan_record);
nb::list get_metric_from_pipeline(nb::handle pipeline, nb::handle metric_type);

/// The stored rows of the library's segments, issues (linked by segment name, the first of
/// `segment_names` that matches), issue aggregates (`params` receives the feature names as
/// JSON holds them) and metrics (a one-entry mapping, checked).
SegmentRow segment_row(nb::handle asegment);
IssueRow issue_row(const std::vector<std::string>& segment_names, nb::handle aissue);
IssueAggregateRow issue_aggregate_row(nb::handle aissue_aggregate, nb::list& params);
MetricRow metric_row(nb::handle metric_dict);

/// The same rows as new, unsaved records.
nb::object create_segment_record(nb::handle asegment);
std::string metric_name(nb::handle issue_metric);
nb::object create_issue_record(nb::handle segments, nb::handle aissue);
nb::object create_issueaggregate_record(nb::handle aissue_aggregate);
nb::object create_metric_record(nb::handle metric_dict);

/// The keys under which the binders hold the native modules whose functions are registered.
inline constexpr const char* kDbHandlersModuleKey = "db.handlers_module";
inline constexpr const char* kChartingModuleKey = "db.charting_module";

/// Registers the handlers above on the bus (once per handler, however often it is called).
void register_db_handlers();
/// Binds the database handlers unless they were bound in this process (loading the
/// database package binds them; a scan run without it binds them first).
void ensure_db_handlers();

}  // namespace pellar::core::db::py
