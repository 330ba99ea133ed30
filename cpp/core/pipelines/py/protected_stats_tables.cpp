/*
 * Turns the rows collected by a run into pandas frames and JSON and puts them in the store.
 * write_issue_tables first ranks and joins the rows, then has one builder make each frame, and
 * stores all results in a single call. The builders take finished columns, pair them with dtypes
 * and choose between a plain range index and explicit row labels. segment_numbers serves the run
 * earlier, giving its rows the int64 numbers that these tables show.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/pipelines/protected_stats_tables.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/protected_stats_internal.hpp"

namespace pellar::core::pipelines::py {

namespace {

// The frame's index as pandas leaves it after sorting and filtering a table of `rows` rows:
// the plain range while every row stays in place, else the labels of the rows shown.
nb::object index_of(const std::vector<std::size_t>& shown, std::size_t rows) {
  // None stands for the plain range. Of 4 rows, the order 0, 1, 2, 3 gives None, while showing
  // rows 2 and 0 gives the labels 2 and 0, so a reader can still trace a line back to its unsorted
  // row.
  if (rows_in_place(shown, rows)) return nb::none();
  std::vector<std::int64_t> labels(shown.begin(), shown.end());
  return array_of(std::span<const std::int64_t>(labels));
}

// All columns and the kept row numbers come from one sampling_columns call, so they have the same
// length and order. The index is judged against the unfiltered number of sampling rows.
nb::object sampling_frame(const ProtectedStatsTables& tables) {
  const SamplingColumns columns = sampling_columns(tables.sampling, tables.group_threshold);
  auto numbers = [](const std::vector<std::int64_t>& values) {
    return array_of(std::span<const std::int64_t>(values));
  };
  auto texts = [](const std::vector<const char*>& values) {
    nb::list out;
    for (const char* text : values) out.append(text);
    return out;
  };
  return typed_frame({{"segment", numbers(columns.segment), "int64"},
                      {"vol_priv_pos", numbers(columns.priv_pos), "int64"},
                      {"vol_priv_neg", numbers(columns.priv_neg), "int64"},
                      {"vol_unpriv_pos", numbers(columns.unpriv_pos), "int64"},
                      {"vol_unpriv_neg", numbers(columns.unpriv_neg), "int64"},
                      {"sample_issue1", texts(columns.sample_issue1), "object"},
                      {"sample_issue2", texts(columns.sample_issue2), "object"},
                      {"sample_issue3", texts(columns.sample_issue3), "object"},
                      {"group_volume", numbers(columns.group_volume), "int64"}},
                     index_of(columns.kept, tables.sampling.size()));
}

// A feature table's own columns: its finding's flag column, its rank column and its values.
struct FeatureTable {
  // Used twice: as the title of the flag column and as the text of its cells where a row is a
  // finding.
  const char* issue;
  const char* rank;
  // value_names[v] titles the column read through values[v], so the two lists must have the same
  // length and order.
  std::vector<const char*> value_names;
  // Pointers to members let one builder serve the proxy table with one value and the correlation
  // table with three.
  std::vector<double FeatureRow::*> values;
};

// `ranked` must be the order made from these same `rows`, since its positions refer to them.
nb::object feature_frame(const ProtectedStatsTables& tables, const std::vector<FeatureRow>& rows,
                         const RankedOrder& ranked, const FeatureTable& table) {
  const FeatureColumns columns = feature_columns(rows, ranked, tables.group_threshold, table.values);
  nb::list feature_name, issue;
  for (std::size_t i = 0; i < columns.kept.size(); ++i) {
    // features[i] is an index into the run's feature names, so the names must be in the order the
    // stages used.
    feature_name.append(tables.feature_names[columns.features[i]]);
    issue.append(columns.issue[i] != 0 ? table.issue : "no_issue");
  }
  // feature_name is the one column passed without a dtype.
  std::vector<TypedColumn> frame = {{"segment", array_of(std::span<const std::int64_t>(columns.segment)), "int64"},
                                    {"feature_name", feature_name, nullptr}};
  // The values go between the names and the flag. For the correlation table this gives segment,
  // feature_name, corr_privileged, corr_unprivileged, correlation_difference, correlation_issue,
  // group_volume, rank_corr_diff.
  for (std::size_t v = 0; v < columns.values.size(); ++v) {
    frame.push_back({table.value_names[v], array_of(std::span<const double>(columns.values[v])), "float64"});
  }
  frame.push_back({table.issue, issue, "object"});
  frame.push_back({"group_volume", array_of(std::span<const std::int64_t>(columns.group_volume)), "int64"});
  frame.push_back({table.rank, array_of(std::span<const double>(columns.rank)), "float64"});
  return typed_frame(frame, index_of(columns.kept, rows.size()));
}

nb::object issue_frame(const IssueTables& joined, const nb::list& names) {
  std::vector<std::int64_t> segments;
  nb::list issues, features;
  for (const IssueRow& row : joined.issues) {
    segments.push_back(row.segment);
    // A missing issue is a float cell among texts, which is why the column is of dtype object.
    // Both arms are wrapped as nb::object because the conditional needs a common type.
    issues.append(row.issue ? nb::object(nb::str(row.issue->c_str())) : nb::object(nb::float_(kMissingCell)));
    // No feature list at all gives a missing cell; a list that is present but empty gives an empty
    // Python list.
    if (!row.features) {
      features.append(nb::float_(kMissingCell));
      continue;
    }
    // The cell is a list of names: the indices 0 and 2 with the names a, b, c give [a, c].
    nb::list listed;
    for (std::size_t feature : *row.features) listed.append(names[feature]);
    features.append(listed);
  }
  return typed_frame({{"segment", array_of(std::span<const std::int64_t>(segments)), "int64"},
                      {"issue", issues, "object"},
                      {"features", features, "object"}},
                     nb::none());
}

nb::object summary_frame(const IssueTables& joined, const nb::list& names) {
  // Filled for each row, but handed to the frame only when the summary has no plain range index.
  std::vector<std::int64_t> index;
  nb::list issues, features, segments;
  for (const SummaryRow& row : joined.summary) {
    index.push_back(row.index);
    issues.append(row.issue.c_str());
    // Each kind appends one cell, which keeps this column as long as the others. A new kind needs
    // its own append here.
    switch (row.feature_kind) {
      case SummaryFeature::kFeature:
        features.append(names[row.feature]);
        break;
      case SummaryFeature::kNotApplicable:
        features.append("N/A");
        break;
      case SummaryFeature::kMissing:
        features.append(nb::float_(kMissingCell));
        break;
    }
    // Made anew for each row, because the cells hold the list objects themselves and a shared list
    // would show the same segments in all rows.
    nb::list members;
    for (std::int64_t segment : row.segments) members.append(segment);
    segments.append(members);
  }
  // Without any finding the summary is a plain empty table.
  return typed_frame({{"issue", issues, "object"},
                      {"features", features, "object"},
                      {"segments", segments, joined.summary_joined == 0 ? "int64" : "object"}},
                     joined.summary_range_index ? nb::none() : array_of(std::span<const std::int64_t>(index)));
}

}  // namespace

// Keeps the order and any duplicates, since callers match the result to their rows by index.
std::vector<std::int64_t> segment_numbers(nb::handle labels) {
  // As pandas reads a column of the labels as int64 (a text label is a ValueError).
  return int64_values(common::py::cached_module("pandas").attr("Series")(labels).attr("astype")("int64"));
}

void write_issue_tables(nb::handle store, const ProtectedStatsTables& tables) {
  std::vector<std::string> names;
  // Ranking and joining work on text, so a column named by the number 7 is passed as "7". The
  // frames take the names from tables.feature_names and keep the original objects.
  for (nb::handle name : tables.feature_names) names.push_back(nb::cast<std::string>(nb::str(name)));
  const RankedTables ranked =
      ranked_tables(tables.sampling, tables.proxy, tables.correlation, tables.limited, names, tables.group_threshold);
  // Refers into `ranked`, which has to stay alive until both the final table and the summary are
  // built.
  const IssueTables& joined = ranked.issues;

  // The frames are held in locals because each is stored twice, as a frame and as the source of
  // its JSON.
  nb::object sampling_clean = sampling_frame(tables);
  nb::object proxy_clean = feature_frame(tables, tables.proxy, ranked.proxy,
                                         {"proxy_issue", "rank_proxy", {"correlation"}, {&FeatureRow::value}});
  nb::object correlation_clean =
      feature_frame(tables, tables.correlation, ranked.correlation,
                    {"correlation_issue",
                     "rank_corr_diff",
                     {"corr_privileged", "corr_unprivileged", "correlation_difference"},
                     {&FeatureRow::privileged, &FeatureRow::unprivileged, &FeatureRow::value}});
  nb::object final_table = issue_frame(joined, tables.feature_names);
  nb::object summary = summary_frame(joined, tables.feature_names);
  // All frames and JSON are made before the store is touched, so a failure while building one
  // leaves the store's earlier entries as they were. The number of issues tested is a constant and
  // does not depend on the rows.
  store_results(store, {{"nr_issues_tested", nb::int_(6)},
                        {"sampling_dataframe_clean", sampling_clean},
                        {"sampling_json", json_of(sampling_clean, "split")},
                        {"proxy_dataframe_clean", proxy_clean},
                        {"proxy_json", json_of(proxy_clean, "split")},
                        {"corr_dataframe_clean", correlation_clean},
                        {"corr_json", json_of(correlation_clean, "split")},
                        {"issues_dataframe_final", final_table},
                        {"issues_json", json_of(final_table, "split")},
                        {"issues_summary", summary},
                        {"issues__summary_json", json_of(summary, "records")}});
}

}  // namespace pellar::core::pipelines::py
