#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::snapshots {

// The further keywords a snapshot manager's `create` hands on to the snapshot it makes: the
// fields `create` sets itself are refused as given twice, and only the snapshot's remaining
// fields are taken, as the snapshot class's own constructor would say.

/// The snapshot classes whose managers take further keywords.
enum class CreatedSnapshot { kSnapshot, kRecommender };

/// The refusal of the further keyword `keyword` (as Python's TypeError words it), or none for
/// a field the caller may set.
std::optional<std::string> create_keyword_refusal(CreatedSnapshot made, std::string_view keyword);

/// What a new snapshot was given in place of a dataset or a model.
enum class GivenInstead {
  kFrame,      ///< a pandas, Polars or Spark frame, a series or an array
  kEstimator,  ///< a fitted estimator (it has `predict`), not wrapped
  kOther,      ///< something else
};

/// The refusal of a new snapshot's `field` ("dataset", "comparison_dataset") given a value
/// of the type `type_name` that is no dataset, saying what to pass instead.
std::string not_a_dataset_refusal(std::string_view field, std::string_view type_name, GivenInstead given);

/// The refusal of a new snapshot's model given a value of the type `type_name` that is no
/// model, saying what to pass instead.
std::string not_a_model_refusal(std::string_view type_name, GivenInstead given);

/// The refusal of a call of a snapshot manager's `create` that leaves out the required
/// options `missing` (in their declared order).
std::string missing_create_options_refusal(const std::vector<std::string>& missing);

/// The refusal of a call of a snapshot manager's `create` given `given` (at least one)
/// arguments by position: it takes its options by name, as `options` (the example call's
/// named options, such as `name="a name", dataset=...`) shows.
std::string positional_create_refusal(std::size_t given, std::string_view options);

}  // namespace pellar::core::snapshots
