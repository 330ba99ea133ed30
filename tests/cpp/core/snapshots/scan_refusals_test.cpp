/*
 * Pins which scan arguments, labels, predictions and column names are refused, and the exact
 * sentence the user then gets. Most tests walk a table whose rows hold the inputs and the expected
 * result, with std::nullopt where the input is accepted, and stream part of the input so that a
 * failure points to its row. The functions under test take plain facts, such as whether a value is
 * a number and how it prints, so no dataset is built here. The tests share no state and can run in
 * any order. A change to a message's wording has to be made in the text expected here too.
 */
#include "core/snapshots/scan_refusals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pellar::core::snapshots {
namespace {

// The upper bound of 1 applies only when share is set: 1.5 passes as a plain bound and is refused
// as a share. Both ends are included, so 0 and 1 pass as shares.
TEST(ScanRefusals, AThresholdIsANumberOfAtLeastZeroAndAShareAtMostOne) {
  // real says whether the argument is a number at all, and shown is its printed form, which the
  // refusal repeats unchanged. With real false the value means nothing: the 'high' row carries
  // 0.0, which would pass if the flag were ignored.
  struct Case {
    bool real;
    double value;
    bool share;
    const char* shown;
    std::optional<std::string> refusal;
  };
  const std::string negative = "threshold for scan_outliers must be a number of at least 0; got -1.0.";
  const std::string share =
      "threshold for scan_outliers is a share of a column's rows, a number from 0 to 1 such as 0.9 for 90%; got 1.5.";
  // NaN fails every ordered comparison, so a check written as value < 0 would let it through. Its
  // row makes sure it gets the same sentence as a negative number.
  const Case cases[] = {
      {true, 3.0, false, "3.0", std::nullopt},
      {true, 0.0, true, "0", std::nullopt},
      {true, 1.0, true, "1", std::nullopt},
      {true, 1.5, false, "1.5", std::nullopt},  // a z-score bound may exceed 1
      {true, -1.0, false, "-1.0", negative},
      {true, 1.5, true, "1.5", share},
      {true, std::nan(""), false, "nan", "threshold for scan_outliers must be a number of at least 0; got nan."},
      {false, 0.0, false, "'high'", "threshold for scan_outliers must be a number of at least 0; got 'high'."},
  };
  for (const Case& c : cases) {
    // The result is compared as an optional: an accepted case must give nullopt, which even an
    // empty text does not equal, and a refused one must match the whole sentence.
    EXPECT_EQ(threshold_refusal("for scan_outliers", c.real, c.value, c.share, c.shown), c.refusal) << c.shown;
  }
}

// The option's name picks the rule: a whole number from 1 up for number_of_bins and nr_groups, a
// number from 1 up that may have a fraction for minimum_segment_size, 0 to 1 with both ends meant
// for leakage_threshold, a truth value for auto and the ignore and search options, and a number
// without a range for margin.
TEST(ScanRefusals, ABoundedOptionTakesOnlyWhatItCanMean) {
  struct Case {
    const char* option;
    // The fields read as number or not, whole or not, the value, and truth value or not, the last
    // being left out where it is false. So 2.5 is {true, false, 2.5}, a text is {false, false,
    // 0.0} and True is {false, false, 0.0, true}.
    GivenNumber given;
    const char* shown;
    std::optional<std::string> refusal;
  };
  const char* where = "for scan_x";
  // The truth flag tells the type and not which of the two was given: True and np.False_ carry the
  // same fields and both pass. Numbers and truth values do not replace each other, so 1 is refused
  // for ignore_lower_threshold and True is refused for margin.
  const Case cases[] = {
      {"number_of_bins", {true, true, 10.0}, "10", std::nullopt},
      {"number_of_bins", {true, true, 1.0}, "1", std::nullopt},
      {"number_of_bins",
       {true, true, 0.0},
       "0",
       "number_of_bins for scan_x is the number of bins continuous features are cut into, a whole number of at "
       "least 1 such as 10; got 0."},
      {"number_of_bins",
       {true, true, -3.0},
       "-3",
       "number_of_bins for scan_x is the number of bins continuous features are cut into, a whole number of at "
       "least 1 such as 10; got -3."},
      {"number_of_bins",
       {true, false, 2.5},
       "2.5",
       "number_of_bins for scan_x is the number of bins continuous features are cut into, a whole number of at "
       "least 1 such as 10; got 2.5."},
      {"number_of_bins",
       {false, false, 0.0},
       "'ten'",
       "number_of_bins for scan_x is the number of bins continuous features are cut into, a whole number of at "
       "least 1 such as 10; got 'ten'."},
      {"minimum_segment_size", {true, false, 50.5}, "50.5", std::nullopt},
      {"minimum_segment_size",
       {true, true, -5.0},
       "-5",
       "minimum_segment_size for scan_x is the fewest rows a segment may have, a number of rows of at least 1 such "
       "as 50; got -5."},
      {"nr_groups",
       {true, true, 0.0},
       "0",
       "nr_groups for scan_x is the number of groups the rows are clustered into, a whole number of at least 1 such "
       "as 20; got 0."},
      {"leakage_threshold", {true, false, 0.9}, "0.9", std::nullopt},
      {"leakage_threshold", {true, true, 1.0}, "1", std::nullopt},
      {"leakage_threshold",
       {true, false, 1.5},
       "1.5",
       "leakage_threshold for scan_x is the bound of a correlation's absolute value above which a feature leaks, a "
       "number from 0 to 1 such as 0.9; got 1.5."},
      {"leakage_threshold",
       {true, false, std::nan("")},
       "nan",
       "leakage_threshold for scan_x is the bound of a correlation's absolute value above which a feature leaks, a "
       "number from 0 to 1 such as 0.9; got nan."},
      {"auto", {false, false, 0.0, true}, "True", std::nullopt},
      {"find_most_granular", {false, false, 0.0, true}, "np.False_", std::nullopt},
      {"auto",
       {false, false, 0.0},
       "'x'",
       "auto for scan_x says whether the segments are found by trees rather than as nr_groups k-means clusters: give "
       "True or False, such as True; got 'x'."},
      {"ignore_lower_threshold",
       {true, true, 1.0},
       "1",
       "ignore_lower_threshold for scan_x says whether a value below its lower threshold is let pass: give True or "
       "False, such as True; got 1."},
      {"search_for_unknown_features",
       {false, false, 0.0},
       "'no'",
       "search_for_unknown_features for scan_x says whether features only the comparison dataset holds are "
       "reported: give True or False, such as True; got 'no'."},
      {"margin", {true, false, 0.25}, "0.25", std::nullopt},
      {"margin", {true, false, 3.0}, "3.0", std::nullopt},  // its range is the reader's
      {"margin",
       {false, false, 0.0, true},
       "True",
       "margin for scan_x is the relative difference allowed between a compared value and its reference, a number "
       "such as 0.1; got True."},
      {"threshold", {true, false, -1.0}, "-1.0", std::nullopt},         // not bounded here
      {"issue_storage_limit", {true, true, -1.0}, "-1", std::nullopt},  // refused where the issues are kept
  };
  for (const Case& c : cases) {
    // Several rows share an option, so the option's name alone would not tell which one failed;
    // the given text is streamed after it.
    EXPECT_EQ(option_refusal(where, c.option, c.given, c.shown), c.refusal) << c.option << " " << c.shown;
  }
}

// Two rules meet here: the lower bound may not exceed the upper, and a p-value or a rate must also
// keep both bounds from 0 to 1. The name decides on the second: (90, 100) is in order but refused
// for accuracy, while my_metric passes with the same pair.
TEST(ScanRefusals, AThresholdPairIsOrderedAndAPValueOrRateLiesInTheUnitInterval) {
  // shown is passed apart from the bounds so that the refusal repeats the pair in its given form:
  // 90.0 and 100.0 come back as (90, 100), not as (90.0, 100.0).
  struct Case {
    const char* name;
    double lower;
    double upper;
    const char* shown;
    std::optional<std::string> refusal;
  };
  // The pair with NaN is refused as out of order. Asking whether lower > upper is false for (nan,
  // 0.2) and would accept it, so the check has to ask whether the order holds. The end 1.0 is
  // still allowed for a p-value, and 1.5 is not.
  const Case cases[] = {
      {"psi", 0.0, 0.2, "(0.0, 0.2)", std::nullopt},
      {"psi", 0.0, 5.0, "(0.0, 5.0)", std::nullopt},  // a distance has no upper end
      {"psi", 0.2, 0.0, "(0.2, 0.0)",
       "The threshold for 'psi' for scan_x is (0.2, 0.0): the lower threshold cannot be greater than the upper "
       "threshold. Give the pair as (lower, upper), such as (0.0, 0.2)."},
      {"psi", std::nan(""), 0.2, "(nan, 0.2)",
       "The threshold for 'psi' for scan_x is (nan, 0.2): the lower threshold cannot be greater than the upper "
       "threshold. Give the pair as (lower, upper), such as (0.0, 0.2)."},
      {"kolmogorov_smirnov", 0.05, 1.0, "(0.05, 1.0)", std::nullopt},
      {"kolmogorov_smirnov", 0.05, 1.5, "(0.05, 1.5)",
       "The threshold for 'kolmogorov_smirnov' for scan_x is (0.05, 1.5), but 'kolmogorov_smirnov' is a p-value, so "
       "both bounds lie from 0 to 1 (0.9 for 90%)."},
      {"accuracy", 90.0, 100.0, "(90, 100)",
       "The threshold for 'accuracy' for scan_x is (90, 100), but 'accuracy' is a rate, so both bounds lie from 0 to "
       "1 (0.9 for 90%)."},
      {"accuracy", 0.9, 1.0, "(0.9, 1.0)", std::nullopt},
      {"my_metric", 90.0, 100.0, "(90, 100)", std::nullopt},  // a user's metric has its own scale
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interval_refusal("for scan_x", c.name, c.lower, c.upper, c.shown), c.refusal) << c.name << c.shown;
  }
}

TEST(ScanRefusals, AnOutcomeLabelNoRowHoldsIsRefusedWithTheValuesThatExist) {
  // The values that exist are quoted and sorted, so 1, 0 is listed as '0', '1', while the label
  // asked for stands without added quotes.
  EXPECT_EQ(label_value_refusal("for scan_accuracy_metrics", "positive_outcome_label", "7", "churned", {"1", "0"}),
            "The outcome label 7 (positive_outcome_label) for scan_accuracy_metrics is held by no row of the label "
            "'churned'; its values are: '0', '1'. Give one of them.");
  // Thirty values, 10 to 39, are more than the sentence lists: the first 20 (10 to 29) are named
  // and the other 30 - 20 = 10 are only counted. Numbers of two digits sort alike as texts and as
  // numbers, so the expected order holds either way.
  std::vector<std::string> many;
  for (int i = 10; i < 40; ++i) many.push_back(std::to_string(i));
  // An empty first argument drops the place from the sentence and must not leave a doubled space
  // before "is held".
  EXPECT_EQ(label_value_refusal("", "positive_outcome_label", "1", "amount", many),
            "The outcome label 1 (positive_outcome_label) is held by no row of the label 'amount'; its values are: "
            "'10', '11', '12', '13', '14', '15', '16', '17', '18', '19', '20', '21', '22', '23', '24', '25', '26', "
            "'27', '28', '29' and 10 more. Give one of them.");
}

// A label the user never gave is called the default of its option, and the sentence goes on to
// name the rate that depends on it, which the refusal of a given label does not do.
TEST(ScanRefusals, ADefaultOutcomeLabelNoRowHoldsIsRefusedOnlyWhereItsRateIsNamed) {
  // The flag stands for the positive label: true gives the rate read from the positive outcome,
  // false the one read from the negative outcome.
  EXPECT_EQ(rate_reading_label(true), "true_pos_rate");
  EXPECT_EQ(rate_reading_label(false), "true_neg_rate");
  // The last argument picks the ending. With true the rate is measured against the missing label
  // and the user is told to give another; with false, as in the next call, the rate is NaN and a
  // label is needed only to measure it.
  EXPECT_EQ(default_label_sentence("for scan_accuracy_metrics", "positive_outcome_label", "1", "churned", {"yes", "no"},
                                   "true_pos_rate", true),
            "The outcome label 1 (the default of positive_outcome_label) for scan_accuracy_metrics is held by no row "
            "of the label 'churned'; its values are: 'no', 'yes'. 'true_pos_rate' is measured against it: give "
            "positive_outcome_label as one of those values.");
  EXPECT_EQ(default_label_sentence("", "negative_outcome_class", "0", "churned", {"yes", "no"}, "true_neg_rate", false),
            "The outcome label 0 (the default of negative_outcome_class) is held by no row of the label 'churned'; "
            "its values are: 'no', 'yes'. 'true_neg_rate' is NaN without it: give negative_outcome_class as one of "
            "those values to measure it.");
}

TEST(ScanRefusals, AFurtherOptionTheDriftSearchSetsItselfIsRefused) {
  // The search fills its own min_segment_size from minimum_segment_size, so taking it as a further
  // option would set one value from two places. The options are listed in sorted order although
  // thresholds is passed first.
  EXPECT_EQ(
      further_option_refusal("scan_drift_metrics_rca", "min_segment_size", {"thresholds", "minimum_segment_size"}),
      "min_segment_size is not an option of scan_drift_metrics_rca: the search's min_segment_size is set from "
      "minimum_segment_size. Its options are: 'minimum_segment_size', 'thresholds', and the further options of "
      "its measures.");
  // number_of_bins is missing from the list of options and still passes: the measures take further
  // options of their own, so absence from the list is no ground for a refusal here.
  EXPECT_EQ(further_option_refusal("scan_drift_metrics_rca", "number_of_bins", {"thresholds"}), std::nullopt);
}

// The outlier scan is asked for by its stored name, outlier_scan, although its operation is called
// scan_outliers. Its threshold is no share and so may exceed 1; an empty name counts as no share
// either.
TEST(ScanRefusals, OnlyTheMissingDataAndSparsityThresholdsAreShares) {
  EXPECT_TRUE(threshold_is_share("scan_missing_data"));
  EXPECT_TRUE(threshold_is_share("scan_sparsity"));
  EXPECT_FALSE(threshold_is_share("outlier_scan"));
  EXPECT_FALSE(threshold_is_share(""));
}

TEST(ScanRefusals, TheScansThatReadPandasColumnsArePandasOnly) {
  // The lookup goes by class name, not by the name of the operation, so a renamed scan class has
  // to be renamed in the lookup as well.
  for (const char* scan : {"MixedDatatypesMetricScan", "DistributionChangeMetricScan", "ConceptDriftMetricScan",
                           "TargetLeakageScan", "DemographicLeakageScan"}) {
    EXPECT_TRUE(scan_is_pandas_only(scan)) << scan;
  }
  // These must stay false, or scans that can run on other datasets would be refused. The empty
  // name is among them: a scan is held to pandas only when its class is known to need it.
  for (const char* scan : {"DriftMetricScan", "TargetDriftMetricScan", "AccuracyMetricScan", "BiasMetricScan",
                           "CategoricalDataMetricsScan", "MissingDataScan", "SparsityScan", "OutlierScan",
                           "DatasetDuplicateRowScan", "MissingUnknownFeatureCategoryScan", ""}) {
    EXPECT_FALSE(scan_is_pandas_only(scan)) << scan;
  }
}

TEST(ScanRefusals, APandasOnlyScanSaysSoAndWhatToDo) {
  EXPECT_EQ(pandas_only_refusal("scan_mixed_datatypes", "spark"),
            "scan_mixed_datatypes runs on pandas datasets only, and this snapshot holds a spark dataset; build pandas "
            "datasets of the same rows (toPandas() of each split) to run it.");
  const std::string predictions = spark_predictions_refusal("scan_accuracy_metrics");
  // rfind with a start of 0 can match only at the very beginning, so 0u means that the text starts
  // this way. Apart from this start and the import looked for next, the wording is free to change.
  EXPECT_EQ(predictions.rfind("scan_accuracy_metrics needs the model's predictions of Spark rows", 0), 0u);
  EXPECT_NE(predictions.find("`import pellar_navlet.spark.models`"), std::string::npos);
}

TEST(ScanRefusals, AnUntestedFeatureIsExplainedByWhatItIs) {
  struct Case {
    // The flags read as target or not, column of the dataset or not, typed categorical or not.
    UntestedFeature feature;
    const char* starts;
  };
  // Several reasons can hold at once and the first one wins: the target is explained as the target
  // whatever the other flags say, and the type matters only once the feature is known to be a
  // column. A column that is neither the target nor categorical is left with the last reason.
  const Case cases[] = {
      {{true, false, false}, "it is the target, which is categorical"},
      {{true, true, true}, "it is the target, which is categorical"},
      {{false, false, false}, "it is not a column of the dataset"},
      {{false, true, true}, "it is typed categorical, and the z-score test takes continuous features only"},
      {{false, true, false}, "it is not a continuous feature (an id or date feature)"},
  };
  // Just the start of each reason is compared, so what follows it may be reworded without touching
  // the table.
  for (const Case& c : cases) EXPECT_EQ(untested_reason(c.feature).rfind(c.starts, 0), 0u) << c.starts;
}

TEST(ScanRefusals, AnUnjudgedDriftValueIsSaidWhyItWasNotJudged) {
  struct Case {
    bool absent;
    double value;
    bool within_chance;
    Unjudged kind;
  };
  // NaN is also decided before chance: the row with both gives kNaN, because the sentence for
  // chance says that the value crosses its threshold, which NaN cannot do. In the rows without a
  // value, 0.0 only fills the field.
  const Case cases[] = {
      {false, 0.3, false, Unjudged::kJudged},      {true, 0.0, false, Unjudged::kNoValue},
      {true, 0.0, true, Unjudged::kNoValue},  // no value comes before chance
      {false, std::nan(""), true, Unjudged::kNaN}, {false, 0.3, true, Unjudged::kWithinChance},
  };
  for (const Case& c : cases) EXPECT_EQ(unjudged_kind(c.absent, c.value, c.within_chance), c.kind) << c.value;
  // The kinds for a missing value and for NaN print neither a value nor a p-value, so those
  // arguments are left out. The sentence for chance takes both, the value first: 0.25, then p =
  // 0.4.
  EXPECT_EQ(unjudged_line(Unjudged::kNoValue, "psi", "city"),
            "Drift measure 'psi' for city has no value; it is counted as tested without an issue.");
  EXPECT_EQ(unjudged_line(Unjudged::kNaN, "psi", "city"),
            "Drift measure 'psi' for city is NaN; it is counted as tested without an issue.");
  EXPECT_EQ(unjudged_line(Unjudged::kWithinChance, "jensen_shannon", "age", "0.25", "0.4"),
            "Concept drift measure 'jensen_shannon' for age = 0.25 crosses its threshold, but the change of the "
            "target's distribution is within chance (p = 0.4); it is counted as tested without an issue.");
  // The closing false turns the concept drift sentence into the one for plain drift, which speaks
  // of a default threshold and of the feature's own distribution instead of the target's. Left
  // out, as in the call above, it means concept drift.
  EXPECT_EQ(unjudged_line(Unjudged::kWithinChance, "psi", "age", "0.25", "0.4", false),
            "Drift measure 'psi' for age = 0.25 crosses its default threshold, but the change of its distribution is "
            "within chance (p = 0.4); it is counted as tested without an issue.");
}

// What counts is the fraction, not the type: 1.0 is a whole number stored as a double and may be a
// class, while a single 0.5 among whole numbers refuses the label.
TEST(ScanRefusals, ALabelOfNumbersWithAFractionIsARegressorsTarget) {
  struct Case {
    std::vector<double> numbers;
    bool refused;
  };
  // NaN differs from its own floor, so a bare test for x != floor(x) would take it for a fraction.
  // Numbers that are not finite have to be set aside, or a label with a gap would be refused.
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{0.0, 1.0}, false},                // classes written as floats
      {{0.0, 1.0, 2.0, -3.0}, false},     // codes of a multi-class label
      {{}, false},                        // a label of texts holds no numbers
      {{1.0, inf, std::nan("")}, false},  // no finite number with a fraction
      {{0.0, 1.0, 0.5}, true},            // one fraction makes it continuous
      {{2.25, -0.75, 10.5, 3.0}, true},
  };
  for (const Case& c : cases) {
    // The table settles only whether there is a refusal; the wording is checked by the calls after
    // the loop.
    EXPECT_EQ(fractional_label_refusal("for scan_accuracy_metrics", "y", c.numbers).has_value(), c.refused)
        << c.numbers.size();
  }
  // Of the four numbers 3.0 is whole, so three are counted. They are listed from the smallest up,
  // -0.75, 2.25, 10.5, and not in the order given.
  EXPECT_EQ(fractional_label_refusal("for scan_accuracy_metrics", "price", {2.25, -0.75, 10.5, 3.0}),
            "The label 'price' for scan_accuracy_metrics holds numbers with a fraction (3 values, such as -0.75, "
            "2.25, 10.5), the target of a regressor: the accuracy and bias scans compare predicted classes with the "
            "label, and a regressor's predictions never equal such numbers. Give a label of classes (whole numbers, "
            "texts or truth values), such as the label cut into bins with pandas.cut, and a classifier fitted on it.");
  const std::optional<std::string> one = fractional_label_refusal("", "y", {1.0, 0.5});
  // ASSERT leaves the test when there is no refusal, since the next check dereferences the
  // optional.
  ASSERT_TRUE(one.has_value());
  // With one such number the text turns singular and drops "such as": "1 value: 0.5".
  EXPECT_NE(one->find("holds numbers with a fraction (1 value: 0.5)"), std::string::npos) << *one;
}

// The rule on fractions is the one used for labels, but here they point to probabilities, so the
// sentence also names the label and its classes and tells how to turn probabilities into classes.
TEST(ScanRefusals, PredictionsOfNumbersWithAFractionAreProbabilitiesNotClasses) {
  struct Case {
    std::vector<double> numbers;
    bool refused;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{0.0, 1.0}, false},                 // predicted classes, whole or written as floats
      {{2.0, 0.0, 1.0}, false},            // classes of three
      {{}, false},                         // predicted texts hold no numbers
      {{1.0, -inf, std::nan("")}, false},  // a missing prediction has no fraction
      {{0.0, 1.0, 0.73}, true},            // one probability among the classes
      {{0.91, 0.12, 0.5}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        fractional_predictions_refusal("for scan_bias_metrics", "pred", "bought", {"0", "1"}, c.numbers).has_value(),
        c.refused)
        << c.numbers.size();
  }
  // Four of the five numbers have a fraction: 0.12, 0.25, 0.5 and 0.91 in rising order. The
  // sentence shows the first three and, unlike the label's refusal, gives no count. The classes
  // are sorted too, so yes, no becomes 'no', 'yes'.
  EXPECT_EQ(fractional_predictions_refusal("for scan_bias_metrics", "score", "bought", {"yes", "no"},
                                           {0.91, 1.0, 0.12, 0.5, 0.25}),
            "The predictions 'score' for scan_bias_metrics hold numbers with a fraction (such as 0.12, 0.25, 0.5), "
            "as a classifier's probabilities do: the accuracy and bias scans compare each predicted class with the "
            "label 'bought', whose classes are 'no', 'yes', and such numbers equal none of them, so every rate would "
            "count the rows whose prediction happens to be whole. Give the predicted classes as the prediction "
            "column, such as the probability of the positive class cut at 0.5 ((probability >= 0.5).astype(int)), "
            "or a model that predicts them.");
}

TEST(ScanRefusals, PredictionsCodedApartFromTheLabelAreRefusedNamingBoth) {
  // The two sets have no text in common, so no prediction could ever equal its label and the zeros
  // would look like a real result. Both lists are sorted in the sentence: 1, 0 is shown as '0',
  // '1'.
  EXPECT_EQ(foreign_predictions_refusal("for scan_accuracy_metrics", "pred", "bought", {"1", "0"}, {"yes", "no"}),
            "The predictions 'pred' for scan_accuracy_metrics hold '0', '1', none of which is a class of the label "
            "'bought' ('no', 'yes'): the accuracy and bias scans compare each predicted class with the label, so "
            "every rate would be 0 and every group gap 0. Give the predictions in the label's classes (such as the "
            "label's positive class where the prediction is 1).");
}

TEST(ScanRefusals, ColumnsWrittenAlikeInARuleAreRefusedNamingEachGroup) {
  // The two lists run in parallel, one entry per column: first the text a rule writes between
  // backticks, then the form that tells a number from a text, such as 7 and '7'. Columns clash
  // when their first texts are equal; here all three differ.
  EXPECT_EQ(written_alike_refusal("scan_drift_metrics_rca", {"7", "amount", "3"}, {"7", "'amount'", "3"}),
            std::nullopt);
  EXPECT_EQ(written_alike_refusal("scan_drift_metrics_rca", {}, {}), std::nullopt);
  // Six columns fall into groups by their text: 7 twice, 1.5 three times, and amount alone, which
  // is not mentioned. Two columns are "both" written alike, three are "all". The groups keep the
  // order of the columns, 7 before 1.5, where sorting the texts would turn them round.
  EXPECT_EQ(written_alike_refusal("scan_drift_metrics_rca", {"7", "amount", "7", "1.5", "1.5", "1.5"},
                                  {"7", "'amount'", "'7'", "1.5", "'1.5'", "np.float64(1.5)"}),
            "scan_drift_metrics_rca names each column in its segments' rules by its text between backticks, and the "
            "columns 7 and '7' are both written `7`; the columns 1.5, '1.5' and np.float64(1.5) are all written "
            "`1.5`: give each of them a name of its own.");
}

// The same option can be useful or idle depending on the snapshot. With a comparison dataset the
// checks of a single dataset do not run; without one, the filters that serve a comparison have
// nothing to act on. The refusal tells the user so instead of leaving the option without effect.
TEST(ScanRefusals, ADataIssueOptionTheDatasetsGiveNothingToDoIsRefused) {
  struct Case {
    bool comparison;
    const char* option;
    bool refused;
  };
  // Not each option about comparing is refused when there is nothing to compare with:
  // search_for_missing_features passes without a comparison dataset, while the four filters do
  // not.
  const Case cases[] = {
      {true, "orderings", true},
      {true, "filter_ids", true},
      {true, "duplicate_features_subset", true},
      {true, "range_feature_filter", false},
      {true, "identical_feature_filter", false},
      {true, "issue_storage_limit", false},
      {false, "orderings", false},
      {false, "duplicate_features_subset", false},
      {false, "identical_feature_filter", true},
      {false, "missing_category_feature_filter", true},
      {false, "unknown_category_feature_filter", true},
      {false, "range_feature_filter", true},
      {false, "search_for_missing_features", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> refusal = data_issues_option_refusal(c.comparison, c.option);
    // ASSERT ends the whole test at the first wrong row. The check after the loop relies on this:
    // it dereferences the refusal of filter_ids with a comparison dataset, which is a row of this
    // table.
    ASSERT_EQ(refusal.has_value(), c.refused) << c.option << " " << c.comparison;
    if (refusal) {
      // Each refusal has to open with the option's own name, so that the user sees at once which
      // argument to leave out.
      EXPECT_EQ(refusal->rfind(std::string(c.option) + " for scan_data_issues ", 0), 0u) << *refusal;
    }
  }
  EXPECT_EQ(*data_issues_option_refusal(true, "filter_ids"),
            "filter_ids for scan_data_issues checks the snapshot's dataset alone, and this snapshot also holds a "
            "comparison dataset: the scan then compares the two (features, categories, ranges and identical values) "
            "and checks no orderings, ids or duplicate rows. Leave filter_ids out, or scan a snapshot of the dataset "
            "alone to check them.");
}

}  // namespace
}  // namespace pellar::core::snapshots
