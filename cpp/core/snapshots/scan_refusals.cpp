/*
 * Writes the sentences with which scans refuse an argument, a column or a dataset, or explain why
 * something went untested. The functions returning an optional do the check themselves and give
 * nothing when the input is accepted; those returning a plain string assume that the caller has
 * already found the problem. Nothing here throws or keeps state, so raising the error is left to
 * the caller. Values appear in the text as the caller wrote them in the shown arguments, while the
 * numbers passed beside them are used for the checks.
 */
#include "core/snapshots/scan_refusals.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

#include "common/known_names.hpp"
#include "core/metrics/mixed_datatypes_checks.hpp"
#include "core/snapshots/scan_registry.hpp"
#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::snapshots {

std::optional<std::string> threshold_refusal(std::string_view where, bool real, double value, bool share,
                                             std::string_view shown) {
  std::string said = "threshold ";
  said.append(where);
  // Written as a negated comparison so that NaN is refused as well, since NaN >= 0 is false.
  if (!real || !(value >= 0.0)) return said.append(" must be a number of at least 0; got ").append(shown).append(".");
  // Applies to shares only: 1.5 passes the check above and is refused here for a share, but
  // accepted for any other threshold.
  if (share && !(value <= 1.0)) {
    return said.append(" is a share of a column's rows, a number from 0 to 1 such as 0.9 for 90%; got ")
        .append(shown)
        .append(".");
  }
  return std::nullopt;
}

// Matches the exact scan name; any other name has its threshold read as a plain number with no
// upper limit.
bool threshold_is_share(std::string_view scan_name) {
  return scan_name == "scan_missing_data" || scan_name == "scan_sparsity";
}

namespace {

// What an option whose values are bounded takes.
enum class Bounded {
  kWholeFromOne,  // a count of at least 1
  kRowsFromOne,   // a number of rows of at least 1 (a share of rows is not a count)
  kUnit,          // a number from 0 to 1
  kFlag,          // a truth value
  kReal,          // any real number (its range is the reader's to check)
};

// One row of the table below. The members are views, so they must point at text that outlives the
// table, as string literals do.
struct BoundedOption {
  std::string_view name;
  Bounded bound;
  std::string_view meaning;  // what the value stands for, said in the refusal
  std::string_view example;
};

// Looked up by exact option name, and an option without a row is not checked at all. The meaning
// has to read on after "is", or after "says" for a flag: "nr_groups is the number of groups the
// rows are clustered into, a whole number of at least 1 such as 20; got 0."
constexpr BoundedOption kBoundedOptions[] = {
    {"number_of_bins", Bounded::kWholeFromOne, "the number of bins continuous features are cut into", "10"},
    {"nr_groups", Bounded::kWholeFromOne, "the number of groups the rows are clustered into", "20"},
    {"minimum_segment_size", Bounded::kRowsFromOne, "the fewest rows a segment may have", "50"},
    {"leakage_threshold", Bounded::kUnit, "the bound of a correlation's absolute value above which a feature leaks",
     "0.9"},
    {"auto", Bounded::kFlag, "whether the segments are found by trees rather than as nr_groups k-means clusters",
     "True"},
    {"ignore_lower_threshold", Bounded::kFlag, "whether a value below its lower threshold is let pass", "True"},
    {"ignore_upper_threshold", Bounded::kFlag, "whether a value above its upper threshold is let pass", "False"},
    {"find_most_granular", Bounded::kFlag, "whether the search reports the smallest segments it finds", "True"},
    {"search_for_missing_features", Bounded::kFlag, "whether features the comparison dataset lacks are reported",
     "True"},
    {"margin", Bounded::kReal, "the relative difference allowed between a compared value and its reference", "0.1"},
    {"search_for_unknown_features", Bounded::kFlag, "whether features only the comparison dataset holds are reported",
     "True"},
};

// Names the option and, when it is known, the place it was given for; an empty place leaves no
// stray space behind.
std::string said_of(std::string_view option, std::string_view where) {
  std::string said(option);
  if (!where.empty()) said.append(" ").append(where);
  return said;
}

}  // namespace

// Finds the option's row, tests the given number against its bound and builds the sentence only on
// failure. The caller sorts the value into whole, real or flag beforehand, so this function never
// sees the original object.
std::optional<std::string> option_refusal(std::string_view where, std::string_view option, const GivenNumber& given,
                                          std::string_view shown) {
  for (const BoundedOption& rule : kBoundedOptions) {
    if (rule.name != option) continue;
    bool taken = false;
    std::string_view allowed;
    switch (rule.bound) {
      case Bounded::kWholeFromOne:
        // Stricter than the row count below: 2.5 bins are refused because the value must be whole,
        // whereas a segment size of 2.5 passes.
        taken = given.whole && given.value >= 1.0;
        allowed = "a whole number of at least 1";
        break;
      case Bounded::kRowsFromOne:
        // A share such as 0.05 is real but below 1, so it is refused instead of being taken as a
        // tiny row count.
        taken = given.real && given.value >= 1.0;
        allowed = "a number of rows of at least 1";
        break;
      case Bounded::kUnit:
        taken = given.real && given.value >= 0.0 && given.value <= 1.0;
        allowed = "a number from 0 to 1";
        break;
      case Bounded::kFlag:
        // The allowed text stays empty because flags get a sentence of their own further down,
        // which does not use it.
        taken = given.flag;
        break;
      case Bounded::kReal:
        taken = given.real;
        allowed = "a number";
        break;
    }
    if (taken) return std::nullopt;
    if (rule.bound == Bounded::kFlag) {
      // A switch is said as what it decides; a text such as "no" would be read as true.
      return said_of(option, where)
          .append(" says ")
          .append(rule.meaning)
          .append(": give True or False, such as ")
          .append(rule.example)
          .append("; got ")
          .append(shown)
          .append(".");
    }
    return said_of(option, where)
        .append(" is ")
        .append(rule.meaning)
        .append(", ")
        .append(allowed)
        .append(" such as ")
        .append(rule.example)
        .append("; got ")
        .append(shown)
        .append(".");
  }
  // No row for this option, which means that it has no bound to break here, not that its name is
  // known.
  return std::nullopt;
}

std::optional<std::string> interval_refusal(std::string_view where, std::string_view name, double lower, double upper,
                                            std::string_view shown) {
  std::string said("The threshold for '");
  said.append(name).append("'");
  if (!where.empty()) said.append(" ").append(where);
  // The negated form also refuses a pair with a NaN bound. Equal bounds such as (0.2, 0.2) are
  // accepted.
  if (!(lower <= upper)) {
    return said.append(" is ").append(shown).append(
        ": the lower threshold cannot be greater than the upper threshold. Give the pair as (lower, upper), "
        "such as (0.0, 0.2).");
  }
  const std::optional<BoundRange> range = bound_range(name);
  // The pair is known to be ordered by now, so testing the lower bound against the range's start
  // and the upper against its end covers both. For a range from 0 to 1, (0.5, 1.2) fails on its
  // upper bound. A measure without a known range skips this check.
  if (range && !(lower >= range->lower && upper <= range->upper)) {
    return said.append(" is ")
        .append(shown)
        .append(", but '")
        .append(name)
        .append("' is ")
        .append(range->kind)
        .append(", so both bounds lie from 0 to 1 (0.9 for 90%).");
  }
  return std::nullopt;
}

namespace {

// A target's values as a refusal lists them: a target of many values (a continuous one) is
// shown by its first 20 values in sorted order.
std::string held_values_text(const std::vector<std::string>& held) {
  constexpr std::size_t kShownValues = 20;
  std::vector<std::string> shown_values = held;
  // Sorting must come before unique, which drops only neighbouring duplicates. The order is that
  // of text, so "10" comes before "2".
  std::sort(shown_values.begin(), shown_values.end());
  shown_values.erase(std::unique(shown_values.begin(), shown_values.end()), shown_values.end());
  // Taken after duplicates are dropped and before the cut, so the remainder is right: 25 distinct
  // values list 20 and end in "and 5 more".
  const std::size_t count = shown_values.size();
  if (count > kShownValues) shown_values.resize(kShownValues);
  std::string said = common::listed_names(shown_values);
  if (count > kShownValues) said.append(" and ").append(std::to_string(count - kShownValues)).append(" more");
  return said;
}

}  // namespace

std::string_view rate_reading_label(bool positive) { return positive ? "true_pos_rate" : "true_neg_rate"; }

// Words the case where the label came from a default, not from the caller, and so names the option
// to set. It checks nothing: the caller must already know that no row holds the label. The flag
// named_rate chooses between saying that the rate is measured against the label and saying that it
// is NaN without it.
std::string default_label_sentence(std::string_view where, std::string_view source, std::string_view shown,
                                   std::string_view target, const std::vector<std::string>& held, std::string_view rate,
                                   bool named_rate) {
  std::string said("The outcome label ");
  said.append(shown).append(" (the default of ").append(source).append(")");
  if (!where.empty()) said.append(" ").append(where);
  said.append(" is held by no row of the label '").append(target).append("'; its values are: ");
  said.append(held_values_text(held)).append(". ");
  if (named_rate) {
    said.append("'")
        .append(rate)
        .append("' is measured against it: give ")
        .append(source)
        .append(" as one of those values.");
  } else {
    said.append("'")
        .append(rate)
        .append("' is NaN without it: give ")
        .append(source)
        .append(" as one of those values to measure it.");
  }
  return said;
}

// The counterpart for a label the caller did give: it mentions no default and no rate, and simply
// asks for one of the held values.
std::string label_value_refusal(std::string_view where, std::string_view source, std::string_view shown,
                                std::string_view target, const std::vector<std::string>& held) {
  std::string said("The outcome label ");
  said.append(shown).append(" (").append(source).append(")");
  if (!where.empty()) said.append(" ").append(where);
  said.append(" is held by no row of the label '").append(target).append("'; its values are: ");
  return said.append(held_values_text(held)).append(". Give one of them.");
}

namespace {

// The finite numbers of `numbers` that have a fraction, in ascending order.
std::vector<double> fractional_values(const std::vector<double>& numbers) {
  std::vector<double> fractional;
  for (double value : numbers) {
    // NaN and infinities are dropped first, so missing numbers do not count as fractions. 2.0 is
    // integral and left out, 2.5 is kept. Duplicates stay, so the size counts entries, not
    // distinct values.
    if (std::isfinite(value) && !metrics::is_integral(value)) fractional.push_back(value);
  }
  std::sort(fractional.begin(), fractional.end());
  return fractional;
}

// The first few of `fractional`, each written as its shortest round-trip digits.
std::string first_fractions(const std::vector<double>& fractional) {
  // The input is sorted, so these are the three smallest: 0.25, 0.5, 0.75 and 0.9 give "0.25, 0.5,
  // 0.75".
  constexpr std::size_t kShown = 3;
  std::string said;
  for (std::size_t i = 0; i < std::min(kShown, fractional.size()); ++i) {
    if (i > 0) said.append(", ");
    // The shortest round-trip form of a double takes at most 24 characters, so the conversion fits
    // and its error code needs no check.
    std::array<char, 32> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), fractional[i]);
    // to_chars writes no terminating zero, so the end pointer it returns sets the length.
    said.append(digits.data(), written.ptr);
  }
  return said;
}

// The start of a refusal that names the column `name` of the kind `what` ("label", "predictions")
// for the operation `where`: "The label 'price' for scan_accuracy_metrics".
std::string column_subject(std::string_view what, std::string_view name, std::string_view where) {
  std::string said("The ");
  said.append(what).append(" '").append(name).append("'");
  if (!where.empty()) said.append(" ").append(where);
  return said;
}

}  // namespace

std::optional<std::string> fractional_label_refusal(std::string_view where, std::string_view target,
                                                    const std::vector<double>& numbers) {
  const std::vector<double> fractional = fractional_values(numbers);
  // A single fractional number is enough to refuse the label; whole numbers stored as floating
  // point pass.
  if (fractional.empty()) return std::nullopt;
  std::string said = column_subject("label", target, where);
  said.append(" holds numbers with a fraction (")
      .append(std::to_string(fractional.size()))
      .append(fractional.size() == 1 ? " value: " : " values, such as ")
      .append(first_fractions(fractional));
  return said.append(
      "), the target of a regressor: the accuracy and bias scans compare predicted classes with the label, "
      "and a regressor's predictions never equal such numbers. Give a label of classes (whole numbers, "
      "texts or truth values), such as the label cut into bins with pandas.cut, and a classifier fitted on it.");
}

// Checks only the predictions' numbers; the label's classes serve the wording, as the list that
// the fractions are contrasted with. As with the label, one fraction is enough.
std::optional<std::string> fractional_predictions_refusal(std::string_view where, std::string_view predictions,
                                                          std::string_view target,
                                                          const std::vector<std::string>& classes,
                                                          const std::vector<double>& numbers) {
  const std::vector<double> fractional = fractional_values(numbers);
  if (fractional.empty()) return std::nullopt;
  std::string said = column_subject("predictions", predictions, where);
  said.append(" hold numbers with a fraction (such as ")
      .append(first_fractions(fractional))
      .append(
          "), as a classifier's probabilities do: the accuracy and bias scans compare each predicted class with "
          "the label '")
      .append(target)
      .append("', whose classes are ")
      .append(held_values_text(classes));
  return said.append(
      ", and such numbers equal none of them, so every rate would count the rows whose prediction happens to be "
      "whole. Give the predicted classes as the prediction column, such as the probability of the positive class "
      "cut at 0.5 ((probability >= 0.5).astype(int)), or a model that predicts them.");
}

// Always returns a sentence, so the caller must first establish that the predicted values and the
// classes have nothing in common. Both lists are sorted, freed of duplicates and cut by
// held_values_text.
std::string foreign_predictions_refusal(std::string_view where, std::string_view predictions, std::string_view target,
                                        const std::vector<std::string>& predicted,
                                        const std::vector<std::string>& classes) {
  std::string said = column_subject("predictions", predictions, where);
  said.append(" hold ")
      .append(held_values_text(predicted))
      .append(", none of which is a class of the label '")
      .append(target)
      .append("' (")
      .append(held_values_text(classes));
  return said.append(
      "): the accuracy and bias scans compare each predicted class with the label, so every rate would be 0 and "
      "every group gap 0. Give the predictions in the label's classes (such as the label's positive class where "
      "the prediction is 1).");
}

// Catches options that would otherwise go on to the search although the scan sets them itself.
// Each is answered with the place its value comes from: threshold_lower points to thresholds,
// min_segment_size to minimum_segment_size. Any other name gives nothing, which leaves its
// judgement to the caller.
std::optional<std::string> further_option_refusal(std::string_view operation, std::string_view option,
                                                  const std::vector<std::string>& declared) {
  struct SetHere {
    std::string_view option;
    std::string_view from;
  };
  static constexpr SetHere kSetHere[] = {
      {"min_segment_size", "minimum_segment_size"},
      {"threshold_lookup", "thresholds"},
      {"threshold_lower", "thresholds"},
      {"threshold_upper", "thresholds"},
      {"base_dataset", "the snapshot's dataset"},
      {"comparison_dataset", "the snapshot's comparison dataset"},
  };
  for (const SetHere& entry : kSetHere) {
    if (entry.option != option) continue;
    std::string said(option);
    return said.append(" is not an option of ")
        .append(operation)
        .append(": the search's ")
        .append(option)
        .append(" is set from ")
        .append(entry.from)
        .append(". Its options are: ")
        .append(common::listed_names(declared))
        .append(", and the further options of its measures.");
  }
  return std::nullopt;
}

// The same option can be accepted or refused depending on the snapshot: orderings is refused when
// there is a comparison dataset, range_feature_filter when there is none. An option in neither
// list is accepted both ways.
std::optional<std::string> data_issues_option_refusal(bool comparison, std::string_view option) {
  static constexpr std::string_view kAlone[] = {"orderings", "filter_ids", "duplicate_features_subset"};
  static constexpr std::string_view kCompared[] = {"identical_feature_filter", "missing_category_feature_filter",
                                                   "unknown_category_feature_filter", "range_feature_filter"};
  // Generic because the two arrays differ in length and so in type.
  const auto among = [option](const auto& names) {
    return std::find(std::begin(names), std::end(names), option) != std::end(names);
  };
  std::string said(option);
  if (comparison && among(kAlone)) {
    return said
        .append(
            " for scan_data_issues checks the snapshot's dataset alone, and this snapshot also holds a "
            "comparison dataset: the scan then compares the two (features, categories, ranges and identical "
            "values) and checks no orderings, ids or duplicate rows. Leave ")
        .append(option)
        .append(" out, or scan a snapshot of the dataset alone to check them.");
  }
  if (!comparison && among(kCompared)) {
    return said
        .append(
            " for scan_data_issues chooses features to compare with a comparison dataset, and this snapshot "
            "holds none: the scan then checks its dataset alone (orderings, missing ids and duplicate rows). "
            "Leave ")
        .append(option)
        .append(" out, or give the snapshot a comparison dataset.");
  }
  return std::nullopt;
}

bool scan_is_pandas_only(std::string_view scan_class) {
  for (const ScanRow& row : scan_rows()) {
    // A row may have no class name, and the null test has to come first because comparing would
    // build a string view from the null pointer.
    if (row.class_name != nullptr && scan_class == row.class_name) return row.pandas_only;
  }
  // A class that no row names is taken to run on other backends too.
  return false;
}

std::string pandas_only_refusal(std::string_view operation, std::string_view backend) {
  std::string said(operation);
  return said.append(" runs on pandas datasets only, and this snapshot holds a ")
      .append(backend)
      .append(" dataset; build pandas datasets of the same rows (toPandas() of each split) to run it.");
}

std::string spark_predictions_refusal(std::string_view operation) {
  std::string said(operation);
  return said.append(
      " needs the model's predictions of Spark rows, which the Spark predictions handler makes: "
      "`import pellar_navlet.spark.models` registers it (importing pellar_navlet.spark alone does not), "
      "or give the dataset stored predictions.");
}

// The order of the tests decides which reason is told when several hold: a target is reported as
// the target even if it is also typed categorical, and a name that is no column is reported before
// its type is considered. The result is a clause starting with "it", meant to follow the caller's
// own words.
std::string untested_reason(const UntestedFeature& feature) {
  if (feature.target) return "it is the target, which is categorical; the z-score test takes numbers only";
  if (!feature.column) return "it is not a column of the dataset";
  if (feature.categorical) {
    return "it is typed categorical, and the z-score test takes continuous features only (name it in cont_col "
           "when its values are numbers)";
  }
  return "it is not a continuous feature (an id or date feature), and the z-score test takes continuous features only";
}

Unjudged unjudged_kind(bool absent, double value, bool within_chance) {
  // Absence is settled before the number is looked at, so whatever value accompanies an absent
  // entry has no effect.
  if (absent) return Unjudged::kNoValue;
  // Comes before the chance test: a NaN flagged as within chance is still reported as NaN, because
  // it has no measured size to quote.
  if (std::isnan(value)) return Unjudged::kNaN;
  return within_chance ? Unjudged::kWithinChance : Unjudged::kJudged;
}

// The measured value, the p-value and the concept drift wording are used for the within-chance
// kind only. A kind of kJudged would fall into the last branch and read as NaN, so callers must
// pass only values that were left unjudged.
std::string unjudged_line(Unjudged kind, std::string_view measure, std::string_view feature, std::string_view measured,
                          std::string_view p_value, bool concept_drift) {
  std::string said(kind == Unjudged::kWithinChance && concept_drift ? "Concept drift measure '" : "Drift measure '");
  said.append(measure).append("' for ").append(feature);
  if (kind == Unjudged::kWithinChance) {
    said.append(" = ")
        .append(measured)
        .append(concept_drift
                    ? " crosses its threshold, but the change of the target's distribution is within chance (p = "
                    : " crosses its default threshold, but the change of its distribution is within chance (p = ")
        .append(p_value)
        .append(")");
  } else {
    said.append(kind == Unjudged::kNoValue ? " has no value" : " is NaN");
  }
  return said.append("; it is counted as tested without an issue.");
}

// Columns whose names differ as objects can still have the same text, such as the number 1 and the
// string '1', and a rule could then not tell them apart. The two lists run in parallel: shown[i]
// is how the column written texts[i] is displayed, so both need the same length.
std::optional<std::string> written_alike_refusal(std::string_view operation, const std::vector<std::string>& texts,
                                                 const std::vector<std::string>& shown) {
  std::string groups;
  // Marks columns already named in a group. Without it, three columns written alike would be told
  // once as three and again as the last two.
  std::vector<bool> told(texts.size(), false);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (told[i]) continue;
    std::vector<std::size_t> alike{i};
    // Looking forward is enough, because a match further back would already have marked this
    // column as told.
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      if (texts[j] == texts[i]) alike.push_back(j);
    }
    if (alike.size() < 2) continue;
    std::string names;
    for (std::size_t k = 0; k < alike.size(); ++k) {
      told[alike[k]] = true;
      // Puts "and" before the last name and commas before the others: three columns read "a, b and
      // c", two read "a and b".
      if (k > 0) names.append(k + 1 == alike.size() ? " and " : ", ");
      names.append(shown[alike[k]]);
    }
    groups.append(groups.empty() ? "the columns " : "; the columns ").append(names);
    groups.append(alike.size() == 2 ? " are both written `" : " are all written `").append(texts[i]).append("`");
  }
  // All the texts differ, an empty list included, so there is nothing to refuse.
  if (groups.empty()) return std::nullopt;
  std::string said(operation);
  return said.append(" names each column in its segments' rules by its text between backticks, and ")
      .append(groups)
      .append(": give each of them a name of its own.");
}

}  // namespace pellar::core::snapshots
