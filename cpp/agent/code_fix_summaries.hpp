#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellar::agent {

// The summaries a code-fix agent gives the model about the failing test and the datasets
// it ran on. The records hold values already in their plain text form; an absent optional
// is a value that was not filled in.

/// How many categories a column summary shows as samples.
inline constexpr std::size_t kSampleCategories = 5;

struct TestSummary {
  std::string dataset_id;
  std::string test_name;
  std::string description;
  std::optional<std::string> comparison_dataset_id;
  std::optional<std::string> model_id;
  std::optional<std::string> thresholds;
  std::optional<std::string> measured_value;
  // The features the root causes lie in; when present they take the place of `features`.
  std::optional<std::vector<std::string>> terminal_features;
  bool features_grouped = false;
  std::vector<std::string> features;
  std::vector<std::string> measures;
};

struct ColumnSummary {
  std::string name;
  std::string dtype;
  bool is_id_feature = false;
  std::optional<std::string> nulls;  // absent when the column has no missing values
  std::optional<std::string> unique;
  std::optional<std::pair<std::string, std::string>> range;     // lowest, highest
  std::optional<std::pair<std::string, std::string>> mean_std;  // written with three decimals
  std::optional<std::size_t> category_count;
  std::vector<std::pair<std::string, std::string>> sample_categories;  // category, count
};

struct DatasetSummary {
  std::string id;
  std::string object_id;
  std::string rows;
  std::string column_count;
  std::optional<std::vector<std::string>> variable_names;
  std::optional<std::pair<std::string, std::string>> parent_function;  // name, id
  std::vector<ColumnSummary> columns;
};

/// What the reconciliation agent tells of a dataset. Absent optionals are values the
/// record leaves out; its columns are read as for the code-fix summary, with no count of
/// missing or unique values where the record has none.
struct ReconciliationDataset {
  std::string id;
  std::string object_id;
  std::optional<std::pair<std::string, std::string>> shape;            // rows, columns; both or neither
  std::optional<std::string> variable_names;                           // joined by commas
  std::optional<std::pair<std::string, std::string>> parent_function;  // name, id
  bool with_columns = false;  // the record has columns, possibly none that is shown
  std::vector<ColumnSummary> columns;
};

struct CodeSnippet {
  std::string dataset_id;
  std::string code;
};

/// The lines that describe one test run, joined by new lines.
std::string test_summary_text(const TestSummary& summary);

/// The lines that describe one dataset and its columns, joined by new lines.
std::string dataset_summary_text(const DatasetSummary& summary);

/// The lines that tell the reconciliation agent of one dataset, joined by new lines.
std::string reconciliation_dataset_text(const ReconciliationDataset& dataset);

/// Every test summary in its own element, under one heading.
std::string test_metadata_text(const std::vector<TestSummary>& summaries);

/// Every dataset summary in its own element (named by its object ID), under one heading.
std::string dataset_metadata_text(const std::vector<DatasetSummary>& summaries);

/// The code regions found to be the root causes, one element each.
std::string code_snippets_text(const std::vector<CodeSnippet>& snippets);

}  // namespace pellar::agent
