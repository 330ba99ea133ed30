#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {

// How a builder keeps its four feature kinds apart when names are given to one kind, over
// labels numbered so that equal labels share a number: which names are no feature, what
// each kind's list keeps, and which features become the opposite kind.

/// The feature kinds the builders keep apart.
enum class FeatureKind { kCategorical, kContinuous, kId, kDate };

inline constexpr std::size_t kFeatureKinds = 4;

/// The change that assigning `names` to one kind makes.
struct KindChange {
  /// Positions in `names` of names that are no feature, the first of each.
  std::vector<std::size_t> unknown;
  /// Positions in `names` that the kind's list holds from now on, in order (continuous
  /// names once each, the other kinds every name given).
  std::vector<std::size_t> assigned;
  /// For each other kind, the positions its list keeps: the first occurrence of each
  /// assigned name leaves it, once per time the name was assigned.
  std::array<std::vector<std::size_t>, kFeatureKinds> kept;
  /// For a categorical or continuous assignment, the positions in `features` that the
  /// opposite kind's list holds from now on: every feature of no kind, once each.
  bool sets_opposite = false;
  std::vector<std::size_t> opposite;
};

/// The kind that a categorical assignment fills with the features of no kind (continuous),
/// and the other way round.
FeatureKind opposite_kind(FeatureKind kind);

/// The change of assigning `names` to `kind`, given the features and every kind's list
/// (each a sequence of label numbers). Nothing changes when some name is unknown.
KindChange assign_kind(FeatureKind kind, std::span<const std::int64_t> names, std::span<const std::int64_t> features,
                       const std::array<std::span<const std::int64_t>, kFeatureKinds>& lists);

/// A dataset's feature names and its kind lists as given, in label numbers.
struct GivenKinds {
  std::span<const std::int64_t> features, categorical, continuous, dates, ids;
};

/// A name of a kind's list that is no feature: the kind and its position in that list.
struct UnknownKindName {
  FeatureKind kind;
  std::size_t position;
};

/// What a dataset keeps of the categorical and continuous lists it is given.
struct ResolvedKinds {
  /// The first name that is no feature, the lists looked at in the order categorical,
  /// continuous, date, id; nothing else is worked out when there is one.
  std::optional<UnknownKindName> unknown;
  /// Positions in the categorical list of names that are continuous too, the first of each.
  std::vector<std::size_t> both;
  /// Positions kept of each list: names that are neither ids nor dates, the first of each.
  std::vector<std::size_t> categorical, continuous;
};

/// The checks and the categorical and continuous lists of a dataset made of `given`.
ResolvedKinds resolve_kinds(const GivenKinds& given);

/// The positions in `list` of the names that `among` holds, the first of each.
std::vector<std::size_t> first_of_each_in(std::span<const std::int64_t> list, std::span<const std::int64_t> among);

/// The positions in `list` of the names that `among` does not hold, the first of each.
std::vector<std::size_t> first_of_each_not_in(std::span<const std::int64_t> list, std::span<const std::int64_t> among);

/// The positions in `list` of the names that `among` does not hold, every one in order
/// (a name given twice stays twice).
std::vector<std::size_t> positions_not_in(std::span<const std::int64_t> list, std::span<const std::int64_t> among);

/// Where a dataset's features stand by kind.
struct KindPositions {
  /// Positions in the features of names of no kind, the first of each.
  std::vector<std::size_t> unspecified;
  /// Column positions of the date features, the id features, and the features that are neither.
  std::vector<std::int64_t> dates, ids, others;
  /// Column positions of the measured features: every feature but the ids, dates among them,
  /// in column order.
  std::vector<std::int64_t> measured;
};

/// The kind positions of the features of `given` (its lists taken as they are).
KindPositions kind_positions(const GivenKinds& given);

/// How a measure takes a feature: by the continuous measures (the other variable passed
/// first) or as categories (the feature passed first).
struct StageFeatureKind {
  bool continuous = false;
  bool categorical = false;
};

/// A feature's measured kind from the dataset's kind lists. A date-time feature is
/// continuous whichever list names it: its instants are measured, not its distinct dates,
/// whose association with any variable nears 1 on a small segment by chance alone.
StageFeatureKind stage_feature_kind(bool listed_continuous, bool listed_categorical, bool date_time);

/// What one dataset makes of a column that a comparison of two datasets reads.
struct ColumnStanding {
  /// A categorical feature, or the target when the dataset takes it as categorical.
  bool categorical = false;
  /// A continuous feature.
  bool continuous = false;
  /// The column holds numbers (ints, floats, truth values), so its values can be measured as
  /// numbers whatever its kind.
  bool numbers = false;
  /// The dataset takes the column as an id (its `id_feature_names`).
  bool id = false;
};

/// Whether a comparison of two datasets that reads each side's features (a profile's
/// expectations checked on another dataset) takes a column as an id, which it then compares on
/// neither side: where either dataset takes it as one, as the drift scans and their searches
/// compare only the features both datasets measure. Each dataset decides its ids on its own
/// rows (a distinct value in every row), and the two can disagree: a table of new customers
/// holds a distinct customer number in every row where the base, which repeats a few
/// customers, holds it as a feature. Compared on one side's word alone, every value of such a
/// column would be a change (a new customer number is out of the base's range).
bool compared_as_id(const ColumnStanding& base, const ColumnStanding& comparison);

/// How a comparison of two datasets takes a column: as categories, as numbers, or not at all.
enum class ComparedKind { kNotCompared, kCategorical, kContinuous };

/// The one kind that both sides of a comparison of two datasets (the category and data-issue
/// comparisons; the drift scans read the base's lists alone too) give a column: the base dataset's,
/// whatever the comparison dataset's lists say. Each dataset's kinds are decided on its own rows,
/// and a count with about twenty values is codes on one sample and numbers on the next of the same
/// source: read side by side, such a column would be compared by neither kind, and a value only one
/// side holds would go unseen. A kind the caller named for the base dataset is the one taken. A
/// column the comparison holds as neither kind is not compared, nor a continuous one whose
/// comparison side holds no numbers. A kind list may name an id (a Spark dataset's continuous
/// list does): such a column keeps the kind it names here.
ComparedKind compared_kind(const ColumnStanding& base, const ColumnStanding& comparison);

/// What a column's element type allows where a feature (or the target) is read as numbers
/// (its histogram edges, the continuous road of the drift measures): numbers (or anything else
/// the numeric readers try), pandas categories, or texts (a `StringDtype`, or an object column
/// whose present values are all texts).
enum class NumbersReading { kReadable, kCategories, kTexts };

/// The refusal of reading the feature shown as `feature` (its repr) as numbers where its
/// column's element type is `reading`, shown as `dtype`: categories and texts have no
/// numbers to bin or compare, so such a column is compared by its values only when the
/// dataset names it among the categorical features (a category of numbers left out may be
/// meant as numbers, which only the user can say). For the `target`, the remedy is the flag
/// that makes it categorical. None for a readable column.
std::optional<std::string> numbers_reading_refusal(std::string_view feature, NumbersReading reading,
                                                   std::string_view dtype, bool target = false);

}  // namespace pellar::core::datasets
