#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// The numbers that scikit-learn's estimators (neighbours, k-means) read for a table's
// columns, prepared in one place: numbers and dates (as nanoseconds) with their gaps filled
// by the column's mean, booleans as 0/1, a text or category column of at most two codes (its
// present values, a missing cell counting as one more) as those codes, an indicator whose
// order does not matter, and a column without any present value left out. A text of more
// values never enters as the codes of its sorted values: their distances would follow the
// alphabetical order, which says nothing of the rows (nearest neighbours would be the rows
// whose texts sort together, and k-means would draw its clusters along that order). It enters
// as one indicator per value instead, rows of one value alike and rows of two different values
// equally apart, or is left out. Each column says what was done to it, for the user's warning.

/// How a column enters the feature matrix.
enum class FeatureEncoding { kNumber, kDate, kCodes, kIndicators, kLeftOut };

/// What a text of more than two codes gives a reader: `kIndicators`, one indicator per value
/// (the rows' neighbours); `kIndicatorsOnly`, nothing: the column is left out (k-means, whose
/// clusters would otherwise split along the most frequent values of a many-valued text).
enum class TextCodes { kIndicators, kIndicatorsOnly };

/// The most indicators a text enters as: the most frequent values but one each have their own,
/// the rest share the last.
inline constexpr std::size_t kMostIndicatedTexts = 20;

/// One requested column and what its preparation did.
struct PreparedColumn {
  std::string name;
  FeatureEncoding encoding = FeatureEncoding::kNumber;
  std::int64_t filled = 0;  // missing cells given the column's mean or the missing code
  std::int64_t width = 0;   // the matrix columns it gives (0 when left out)
  std::int64_t pooled = 0;  // the rarer values of a text that share one indicator
  std::string reason;       // why a column was left out
};

/// The prepared matrix: `rows` by the kept columns, row after row.
struct FeatureMatrix {
  std::int64_t rows = 0;
  std::vector<PreparedColumn> columns;  // every requested column, in the requested order
  std::vector<double> values;

  /// The names of the columns in the matrix, in its column order.
  std::vector<std::string> kept() const;
  /// The number of matrix columns (a text of indicators gives several).
  std::size_t width() const;
  /// The names of the kept columns that hold an infinite value (+inf or -inf), in column order:
  /// an estimator of distances cannot place such a row.
  std::vector<std::string> infinite_columns() const;
  /// One sentence on what `purpose` gets: the columns whose gaps were filled, the columns
  /// encoded as codes or as numbers of dates, and the columns left out with the reason;
  /// empty when every column entered as it is.
  std::string summary(const std::string& purpose) const;
};

/// Prepares the columns `columns` of `table` (all of them when empty) on all cores.
FeatureMatrix prepare_model_features(const Table& table, std::span<const std::size_t> columns = {},
                                     TextCodes texts = TextCodes::kIndicators);

/// Prepares every column of `table` at the rows `rows` only, in that order, as the table
/// of just those rows is prepared: the means, the present values and the codes are those
/// of these rows.
FeatureMatrix prepare_model_features_at(const Table& table, std::span<const std::int64_t> rows);

/// What a categorical column's preparation reads of its dictionary whatever the rows: each
/// entry's number (NaN where its text is none) and the entries in the order of their texts.
struct DictionaryFacts {
  std::vector<double> numbers;
  std::vector<std::size_t> by_text;
  /// Whether no two entries share a text (else the present entries are sorted each time).
  bool distinct_texts = true;
  std::optional<double> number(std::size_t entry) const;
};

/// A table prepared at many sets of its rows (the sides of a tree's candidate splits), each as
/// `prepare_model_features_at` prepares it, the cells read in place and the dictionaries'
/// facts worked out once. Borrows the table.
class RowsFeatures {
 public:
  explicit RowsFeatures(const Table& table);
  /// `prepare_model_features_at(table, rows)`; std::out_of_range for a row outside the table.
  FeatureMatrix at(std::span<const std::int64_t> rows) const;

 private:
  const Table& table_;
  std::vector<DictionaryFacts> facts_;  // by column (empty for other kinds)
};

}  // namespace pellar::core::datasets
