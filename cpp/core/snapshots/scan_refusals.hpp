#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::snapshots {

// What the scans say when they refuse an option, leave a column untested or test a value
// without judging it: the sentences are decided here from plain facts, so that a scan's edge
// only reads the facts and raises or logs the sentence.

/// The refusal of a scan's `threshold` option shown as `shown` (its repr) for the operation
/// `where` ("for scan_outliers"): a threshold must be a real number of at least 0, and a share
/// of a column's rows (`share`) at most 1. None for a threshold the scan takes.
std::optional<std::string> threshold_refusal(std::string_view where, bool real, double value, bool share,
                                             std::string_view shown);

/// Whether the threshold of the scan named `scan_name` is a share of a column's rows.
bool threshold_is_share(std::string_view scan_name);

/// A value a caller gave for an option, as far as the option rules read it.
struct GivenNumber {
  bool real = false;   ///< a real number (a truth value is none)
  bool whole = false;  ///< an integer
  double value = 0.0;  ///< its value, when real
  bool flag = false;   ///< a truth value (Python's True or False, or NumPy's)
};

/// The refusal of the option `option` given as `shown` (its repr) `where` ("for
/// scan_concept_drift_metrics"), for an option whose values are bounded: the counts of bins,
/// groups and rows, the leakage threshold (the issue storage limit has its own refusal) and
/// the switches, which take a truth value only (a text such as "no" is not read as its truth).
/// None for a value the option takes, and for an option the rules do not bound.
std::optional<std::string> option_refusal(std::string_view where, std::string_view option, const GivenNumber& given,
                                          std::string_view shown);

/// The refusal of the threshold pair (`lower`, `upper`) given as `shown` for the measure or
/// metric `name`: a pair must be ordered, and the bounds of a p-value or a rate lie in [0, 1].
std::optional<std::string> interval_refusal(std::string_view where, std::string_view name, double lower, double upper,
                                            std::string_view shown);

/// The refusal of an outcome label `shown` that no row of the target `target` holds, where
/// the label came from `source` (an option's name, or the snapshot's bias parameters) and
/// `held` are the target's values (as their reprs).
std::string label_value_refusal(std::string_view where, std::string_view source, std::string_view shown,
                                std::string_view target, const std::vector<std::string>& held);

/// The built-in rate that reads an outcome label: `true_pos_rate` the positive one,
/// `true_neg_rate` the negative one.
std::string_view rate_reading_label(bool positive);

/// What is said of an outcome label left at its default (`shown`, from the option `source`)
/// that no row of the target holds: the rate that reads it (`rate`) is NaN. `named_rate`: the
/// call names that rate (a threshold or the metric filter), so the label is what it asks for
/// and the sentence is a refusal; otherwise a warning, and the scan runs on.
std::string default_label_sentence(std::string_view where, std::string_view source, std::string_view shown,
                                   std::string_view target, const std::vector<std::string>& held, std::string_view rate,
                                   bool named_rate);

/// The refusal of an accuracy or bias scan `where` ("for scan_accuracy_metrics") whose label
/// `target` holds numbers with a fraction (a regressor's target), which those scans would
/// compare with the predictions as classes: `numbers` are the label's distinct numeric values
/// (missing ones left out). None where every finite number is whole (classes such as 0.0 and
/// 1.0 are classes).
std::optional<std::string> fractional_label_refusal(std::string_view where, std::string_view target,
                                                    const std::vector<double>& numbers);

/// The refusal of an accuracy or bias scan `where` whose stored predictions, the column
/// `predictions`, hold numbers with a fraction (a classifier's probabilities) beside the label
/// `target` of the classes `classes`: the scans count a prediction as a class only where it
/// equals one. `numbers` are the predictions' distinct numeric values (or the first of them).
/// None where every finite number is whole.
std::optional<std::string> fractional_predictions_refusal(std::string_view where, std::string_view predictions,
                                                          std::string_view target,
                                                          const std::vector<std::string>& classes,
                                                          const std::vector<double>& numbers);

/// The refusal of an accuracy or bias scan `where` whose stored predictions, the column
/// `predictions`, hold only values (`predicted`) that are no class of the label `target`
/// (`classes`), as predictions coded 0 and 1 beside a label of "yes" and "no".
std::string foreign_predictions_refusal(std::string_view where, std::string_view predictions, std::string_view target,
                                        const std::vector<std::string>& predicted,
                                        const std::vector<std::string>& classes);

/// The refusal of the further option `option` of the drift search `operation` when the
/// operation sets the search's option of that name itself (the segment size from
/// `minimum_segment_size`, the thresholds from `thresholds`, the datasets from the
/// snapshot): given again, it would be dropped. None for another option. `declared` are
/// the operation's own options, which the refusal lists.
std::optional<std::string> further_option_refusal(std::string_view operation, std::string_view option,
                                                  const std::vector<std::string>& declared);
/// The refusal of the option `option` of the data-issues scan where the snapshot's datasets
/// give it nothing to do: the row checks (`orderings`, `filter_ids`,
/// `duplicate_features_subset`) check a dataset alone, and a snapshot with a `comparison`
/// dataset is compared with it instead; the filters of the comparison
/// (`identical_feature_filter` and the category and range filters) need one. None for an
/// option the scan reads.
std::optional<std::string> data_issues_option_refusal(bool comparison, std::string_view option);

/// Whether the scan class named `scan_class` reads its datasets' columns as pandas objects
/// (a column as a Series, a split's length), so that it runs on pandas datasets only.
bool scan_is_pandas_only(std::string_view scan_class);

/// The refusal of the operation `operation` ("scan_mixed_datatypes"), a pandas-only scan,
/// on a dataset of the backend shown as `backend` ("spark"), said before the scan is stored.
std::string pandas_only_refusal(std::string_view operation, std::string_view backend);

/// The refusal of `operation`, which runs the snapshot's model on a Spark dataset that holds
/// no predictions, where no Spark predictions handler is registered.
std::string spark_predictions_refusal(std::string_view operation);

/// What the outlier scan knows of a feature a caller named that it did not test.
struct UntestedFeature {
  bool target = false;       ///< it is the dataset's target (a categorical one)
  bool column = false;       ///< it is a column of the dataset
  bool categorical = false;  ///< it is typed categorical
};

/// Why the outlier scan did not test the feature.
std::string untested_reason(const UntestedFeature& feature);

/// Why a drift scan tested a value without judging it.
enum class Unjudged {
  kJudged,        ///< it was judged
  kNoValue,       ///< no comparable value (an empty share list)
  kNaN,           ///< the measure could not compare the two samples
  kWithinChance,  ///< it crossed its threshold, but the change of the target is within chance
};

Unjudged unjudged_kind(bool absent, double value, bool within_chance);

/// The line said of an unjudged value of `measure` for `feature` (a warning but for a value
/// within chance, whose `measured` value and `p_value` it shows, as their reprs). A value
/// within chance is a concept drift measure's (the change of the target's distribution
/// within the feature's classes) unless `concept_drift` is false (the change of the feature's
/// distribution).
std::string unjudged_line(Unjudged kind, std::string_view measure, std::string_view feature,
                          std::string_view measured = {}, std::string_view p_value = {}, bool concept_drift = true);

/// The refusal of a segment search `operation` over columns whose names a segment's rule
/// writes as `texts` (in column order), shown to the user as `shown` (their reprs): a rule
/// names a column by its text between backticks, so two columns written alike (7 and '7')
/// cannot be told apart there. None when each text names one column.
std::optional<std::string> written_alike_refusal(std::string_view operation, const std::vector<std::string>& texts,
                                                 const std::vector<std::string>& shown);

}  // namespace pellar::core::snapshots
