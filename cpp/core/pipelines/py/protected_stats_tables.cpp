#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/protected_stats_internal.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::handle pandas() { return common::py::cached_module("pandas"); }
nb::handle numpy() { return common::py::cached_module("numpy"); }

nb::list names(std::initializer_list<const char*> items) {
  nb::list out;
  for (const char* item : items) out.append(item);
  return out;
}

nb::dict renames(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  nb::dict out;
  for (const auto& [from, to] : pairs) out[from] = to;
  return out;
}

nb::object where_not(nb::handle frame, const char* column, const char* value) {
  return frame[frame[column].attr("__ne__")(value)];
}

// The feature lists of each (segment, flag) group, in the table's row order, without the
// "no_issue" groups.
nb::object feature_lists(nb::handle table, const char* flag) {
  nb::object grouped = table.attr("groupby")(names({"segment", flag}), "sort"_a = true)["feature_name"]
                           .attr("agg")(common::py::cached_module("builtins").attr("list"))
                           .attr("reset_index")()
                           .attr("rename")("columns"_a = renames({{"feature_name", "Features"}}));
  if (nb::len(grouped) == 0) {
    // An empty group-by loses its key types; the joins need the segment labels' type.
    grouped = pandas().attr("DataFrame")("columns"_a = names({"segment", flag, "Features"}));
    grouped = with_column(grouped, "segment", grouped["segment"].attr("astype")("int64"));
  }
  return where_not(grouped, flag, "no_issue");
}

// `table[[segment, column]]` with `column` named "issue", rows kept by `keep`.
nb::object issue_rows(nb::handle table, const char* column, nb::handle keep) {
  nb::object rows = table[names({"segment", column})].attr("rename")("columns"_a = renames({{column, "issue"}}));
  return rows[rows["issue"].attr("isin")(keep)];
}

nb::object outer(nb::handle left, nb::handle right, nb::handle keys) {
  return left.attr("merge")(right, "on"_a = keys, "how"_a = "outer");
}

// Each group's segments, in row order, as the column "segments".
nb::object segment_lists(nb::handle table, nb::handle keys) {
  return table.attr("groupby")(keys, "sort"_a = true)["segment"]
      .attr("agg")(common::py::cached_module("builtins").attr("list"))
      .attr("reset_index")()
      .attr("rename")("columns"_a = renames({{"segment", "segments"}}));
}

}  // namespace

void write_issue_tables(nb::handle store, const ProtectedStatsTables& tables) {
  nb::object sampling = tables.sampling.attr("copy")();
  sampling = with_column(sampling, "group_volume_issue", numpy().attr("where")(
      sampling["group_volume"].attr("__ge__")(tables.group_threshold), "no_volume_issue", "low_volume_group"));

  nb::list low_sample = names({"missing_sample", "low_unpriv_sample", "low_priv_sample"});
  // Both skew findings enter the table ("missing_sample" comes from the low-sample column).
  nb::list skews = names({"skewed_priv_sample", "skewed_unpriv_sample"});
  nb::list volumes = names({"low_volume_group", "no_volume_issue"});
  nb::list limited = names({"limited_features_issue"});

  nb::object corr_issues = feature_lists(tables.correlation, "correlation_issue")
                               .attr("rename")("columns"_a = renames({{"correlation_issue", "issue"},
                                                                      {"Features", "Features_correlation"}}));
  nb::object proxy_issues = feature_lists(tables.proxy, "proxy_issue")
                                .attr("rename")("columns"_a = renames({{"proxy_issue", "issue"},
                                                                       {"Features", "Features_proxy"}}));
  nb::list pair = names({"segment", "issue"});
  nb::object issues = outer(sampling[names({"segment"})], issue_rows(sampling, "sample_issue2", low_sample), nb::str("segment"));
  issues = outer(issues, issue_rows(sampling, "sample_issue3", skews), pair);
  issues = outer(issues, issue_rows(sampling, "group_volume_issue", volumes), pair);
  issues = outer(issues, issue_rows(tables.bias_metrics, "limited_features_issue", limited), pair);
  issues = outer(issues, corr_issues, pair);
  issues = outer(issues, proxy_issues, pair);
  issues = with_column(issues, "features", issues["Features_proxy"].attr("where")(issues["Features_proxy"].attr("notna")(),
                                                              issues["Features_correlation"]));
  nb::object final_table = stable_sort(columns_of(issues, {"segment", "issue", "features"}), {"segment", "issue"}, true);

  nb::object summary_init = final_table.attr("merge")(
      sampling[names({"group_volume_issue", "segment", "sample_issue1"})], "on"_a = "segment", "how"_a = "outer");
  nb::object kept = summary_init[summary_init["sample_issue1"].attr("__ne__")("missing_sample").attr("__and__")(
      summary_init["group_volume_issue"].attr("__ne__")("low_volume_group"))];
  nb::object exploded = kept.attr("explode")("features");
  exploded = with_column(exploded, "features", exploded["features"].attr("fillna")("N/A"));
  nb::object per_feature = segment_lists(columns_of(exploded, {"segment", "issue", "features"}), names({"issue", "features"}));
  nb::object missing = final_table[final_table["issue"].attr("isin")(names({"missing_sample", "low_volume_group"}))];
  nb::object per_issue = segment_lists(missing, nb::str("issue"));
  nb::list parts;
  parts.append(per_feature);
  parts.append(per_issue);
  nb::object combined = pandas().attr("concat")(parts)[names({"issue", "features", "segments"})];
  nb::object summary = where_not(combined, "issue", "no_volume_issue");

  store.attr("nr_issues_tested") = 6;
  store.attr("sampling_dataframe_clean") = tables.sampling_clean;
  if (common::py::truth(tables.sampling_json)) store.attr("sampling_json") = tables.sampling_json;
  store.attr("proxy_dataframe_clean") = tables.proxy_clean;
  if (common::py::truth(tables.proxy_json)) store.attr("proxy_json") = tables.proxy_json;
  store.attr("corr_dataframe_clean") = tables.correlation_clean;
  if (common::py::truth(tables.correlation_json)) store.attr("corr_json") = tables.correlation_json;
  store.attr("issues_dataframe_final") = final_table;
  nb::object issues_json = json_of(final_table, "split");
  if (common::py::truth(issues_json)) store.attr("issues_json") = issues_json;
  store.attr("issues_summary") = summary;
  store.attr("issues__summary_json") = json_of(summary, "records");
}

}  // namespace pellar::core::pipelines::py
