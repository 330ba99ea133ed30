/*
 * Turns test, dataset and snippet records into the text a model reads: markdown lines, wrapped in
 * tagged elements where several records are listed. test_summary_text and dataset_summary_text
 * collect lines and join them, and test_metadata_text and dataset_metadata_text put each such text
 * into a block through append_block. reconciliation_dataset_text stands apart, with terser wording
 * and no wrapper. Values are printed as the records hold them, without being checked against each
 * other, and no state is kept between calls.
 */
#include "agent/code_fix_summaries.hpp"

#include "agent/llm/xml_text.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent {
namespace {

std::string joined(const std::vector<std::string>& texts) { return common::str_join(texts, ", "); }

// Appends to out, so calls in a loop build up one string in record order.
void append_block(std::string& out, const std::string& dataset_id, const std::string& lines, const char* root_tag) {
  llm::append_xml_fields(out, root_tag, {{"dataset_id", dataset_id}, {"metadata", lines}});
}

// "k: v, ..." of the first categories a summary samples.
std::string category_samples(const ColumnSummary& column) {
  std::string samples;
  // Both bounds matter: a column with two samples stops at two, one with seven stops at
  // kSampleCategories, which is five.
  for (std::size_t i = 0; i < column.sample_categories.size() && i < kSampleCategories; ++i) {
    if (i > 0) samples += ", ";
    samples += column.sample_categories[i].first + ": " + column.sample_categories[i].second;
  }
  return samples;
}

// Writes the long form, which states absence outright: a column without nulls still gets a line,
// where add_reconciliation_column_lines leaves it out.
void add_column_lines(std::vector<std::string>& lines, const ColumnSummary& column) {
  lines.push_back("- **" + column.name + "** (dtype: `" + column.dtype + "`):");
  if (column.is_id_feature) {
    lines.emplace_back("  - This column is marked as an identifier feature, meaning values uniquely identify rows.");
  }
  if (column.nulls) {
    lines.push_back("  - Contains " + *column.nulls + " missing values.");
  } else {
    lines.emplace_back("  - Contains no missing values.");
  }
  // An absent count prints as None, giving "Has None unique values."
  lines.push_back("  - Has " + column.unique.value_or("None") + " unique values.");
  if (column.range) {
    lines.push_back("  - Numeric values range from " + column.range->first + " to " + column.range->second + ".");
    // Nested under range, so a mean without a range is not shown.
    if (column.mean_std) {
      lines.push_back("  - Mean: " + column.mean_std->first + ", Standard deviation: " + column.mean_std->second + ".");
    }
  }
  if (column.category_count) {
    lines.push_back("  - Categorical column with " + std::to_string(*column.category_count) + " categories.");
    lines.push_back("  - Sample categories: " + category_samples(column));
  }
  // The empty entry becomes a blank line once joined, setting off the next column or the closing
  // sentence.
  lines.emplace_back();
}

// Absent null and unique counts add no line here, because this record may simply lack them, and a
// missing count does not prove that no values are missing.
void add_reconciliation_column_lines(std::vector<std::string>& lines, const ColumnSummary& column) {
  lines.push_back("- **" + column.name + "** (dtype: `" + column.dtype + "`):");
  if (column.is_id_feature) lines.emplace_back("  - Identifier feature (unique per row).");
  if (column.nulls) lines.push_back("  - Missing values: " + *column.nulls);
  if (column.unique) lines.push_back("  - Unique values: " + *column.unique);
  if (column.range) {
    std::string line = "  - Range: [" + column.range->first + " to " + column.range->second + "]";
    // With range 0 to 9, mean 4.500 and deviation 2.872 the line ends as "Range: [0 to 9] | Mean:
    // 4.500 | Std: 2.872".
    if (column.mean_std) line += " | Mean: " + column.mean_std->first + " | Std: " + column.mean_std->second;
    lines.push_back(std::move(line));
  }
  if (column.category_count) {
    // The count is the full total while the samples stop at five, so 12 categories read as "12
    // total" followed by at most five pairs.
    lines.push_back("  - Categories (" + std::to_string(*column.category_count) +
                    " total). Samples: " + category_samples(column));
  }
}

}  // namespace

std::string test_summary_text(const TestSummary& summary) {
  std::vector<std::string> lines;
  lines.push_back("The test **" + summary.test_name + "** was executed.");
  lines.push_back("It is designed to: " + summary.description);
  lines.push_back("The test was run on the dataset with ID **" + summary.dataset_id + "**.");
  if (summary.comparison_dataset_id) {
    lines.push_back("It also compared this dataset to another dataset with ID **" + *summary.comparison_dataset_id +
                    "**.");
  }
  if (summary.model_id) lines.push_back("The test involved a model identified as **" + *summary.model_id + "**.");
  lines.emplace_back();
  lines.emplace_back("### What the test discovered");
  if (summary.thresholds) {
    lines.push_back("- The expected acceptable range for this test is " + *summary.thresholds +
                    " (interpreted according to test type).");
  }
  // No comparison is made here: the sentence calls the value out of range whatever it is, so the
  // caller must set measured_value only when that holds.
  if (summary.measured_value) {
    lines.push_back("- The measured value is " + *summary.measured_value +
                    " and is outside the range of the thresholds.");
  }
  // Presence decides, not content: once terminal_features is set, features is ignored even if it
  // has entries.
  if (summary.terminal_features) {
    lines.push_back(
        "The issues that have their root cause in the datasets for this test are associated with the following "
        "features: " +
        joined(*summary.terminal_features) + ".");
    // Read only in this branch, so the flag has no effect on plain features.
    if (summary.features_grouped) {
      lines.emplace_back(
          " These features are grouped together and any fix should address them as a whole not individually");
    }
  } else if (!summary.features.empty()) {
    lines.push_back("The issue is associated with the following features: " + joined(summary.features) + ".");
  } else {
    lines.emplace_back("No specific features were flagged by the test.");
  }
  if (!summary.measures.empty()) {
    lines.push_back("The test reported these measure values: " + joined(summary.measures) + ".");
  } else {
    lines.emplace_back("The test did not report any associated measures.");
  }
  return common::str_join(lines, "\n");
}

std::string dataset_summary_text(const DatasetSummary& summary) {
  std::vector<std::string> lines;
  lines.push_back("The dataset with ID **" + summary.id + "** (object ID " + summary.object_id +
                  ") was used in this analysis.");
  lines.push_back("It contains **" + summary.rows + " rows** and **" + summary.column_count + " columns**.");
  if (summary.variable_names) {
    lines.push_back("It is associated with the following variable names: " + joined(*summary.variable_names) + ".");
  }
  if (summary.parent_function) {
    lines.push_back("The dataset originates from the function **" + summary.parent_function->first +
                    "** (function ID " + summary.parent_function->second + ").");
  }
  lines.emplace_back();
  lines.emplace_back("### Column-by-column summary");
  for (const ColumnSummary& column : summary.columns) add_column_lines(lines, column);
  lines.emplace_back("This summary provides an overview of the dataset's structure and value distributions.");
  return common::str_join(lines, "\n");
}

std::string reconciliation_dataset_text(const ReconciliationDataset& dataset) {
  std::vector<std::string> lines;
  lines.push_back("The dataset with ID **" + dataset.id + "** (object ID " + dataset.object_id + ") was used.");
  if (dataset.shape) {
    lines.push_back("It contains **" + dataset.shape->first + " rows** and **" + dataset.shape->second + " columns**.");
  }
  if (dataset.variable_names) lines.push_back("Associated variable names: " + *dataset.variable_names + ".");
  if (dataset.parent_function) {
    lines.push_back("Originates from function **" + dataset.parent_function->first +
                    "** (ID: " + dataset.parent_function->second + ").");
  }
  // The flag, not the size of columns, controls the heading, so a record whose columns are all
  // left out still shows it. The new line that opens the heading makes the blank line that
  // dataset_summary_text gets from an empty entry.
  if (dataset.with_columns) {
    lines.emplace_back("\n### Column-by-column summary");
    for (const ColumnSummary& column : dataset.columns) add_reconciliation_column_lines(lines, column);
  }
  return common::str_join(lines, "\n");
}

std::string test_metadata_text(const std::vector<TestSummary>& summaries) {
  std::string blocks;
  for (const TestSummary& summary : summaries) {
    append_block(blocks, summary.dataset_id, test_summary_text(summary), "test_metadata");
  }
  return "The following is the test metadata <dataset_test_metadata>" + blocks + "</dataset_test_metadata>";
}

std::string dataset_metadata_text(const std::vector<DatasetSummary>& summaries) {
  std::string blocks;
  for (const DatasetSummary& summary : summaries) {
    // Keyed by object_id, while test blocks carry the summary's dataset_id; summary.id appears
    // only inside the text.
    append_block(blocks, summary.object_id, dataset_summary_text(summary), "metadata");
  }
  return "The following is the test metadata <dataset_metadata>" + blocks + "</dataset_metadata>";
}

// An empty list still returns the sentence and an empty code_snippets element.
std::string code_snippets_text(const std::vector<CodeSnippet>& snippets) {
  std::string out =
      "The following are the code snippets identified as being the root cause of issues:\n<code_snippets>";
  for (const CodeSnippet& snippet : snippets) {
    llm::append_xml_fields(out, "code_snippet", {{"dataset_id", snippet.dataset_id}, {"code", snippet.code}});
  }
  return out + "</code_snippets>";
}

}  // namespace pellar::agent
