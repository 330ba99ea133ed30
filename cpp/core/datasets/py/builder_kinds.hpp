#pragma once

#include "common/errors.hpp"
#include "common/py/nb.hpp"
#include "core/datasets/kind_lists.hpp"

namespace pellar::core::datasets::py {

// What every dataset builder shares, whatever frames it holds: the whole and per-split
// feature frames, the dataset, target and prediction names, the feature names, the four kind
// lists it keeps apart, and the split proportions with their seed. The lists are real Python
// lists, changed in place, so that a subclass and `ensure_mutual_exclusion` see the same
// objects.

using datasets::FeatureKind;

class BuilderKinds {
 public:
  /// `refusal`: the error kind a name outside the feature names is refused with.
  explicit BuilderKinds(common::ErrorKind refusal) : refusal_(refusal) {}
  BuilderKinds(BuilderKinds&&) = default;
  BuilderKinds& operator=(BuilderKinds&&) = default;
  virtual ~BuilderKinds() = default;

  /// Empty names, kind lists and proportions; the random seed is kept.
  void reset_kinds();

  /// Stores the proportions divided by their sum (kept as given when they sum to 1) and the seed.
  void set_splits(nb::handle proportions, nb::handle seed);

  /// Assigns `names` (each a feature name) to `kind`, removing them from the other kinds; a
  /// categorical or continuous assignment makes every other plain feature the opposite kind.
  void set_kind(FeatureKind kind, nb::handle names);

  nb::object feature_data, name, training_data, validation_data, test_data;
  nb::object target_name, prediction_name;
  bool target_categorical = true;
  nb::object feature_names;
  nb::list categorical_features, continuous_features, date_features, id_features;
  nb::object splits;
  nb::object random_seed = nb::none();

 private:
  nb::list& kind_list(FeatureKind kind);
  common::ErrorKind refusal_;
};

/// `__init__` of a builder class: the native state, then `self.reset()` looked up on the
/// object, so that a Python subclass's own reset runs at construction too.
template <typename Builder>
void construct_then_reset(nb::pointer_and_handle<Builder> self) {
  new (self.p) Builder();
  nb::inst_mark_ready(self.h);
  self.h.attr("reset")();
}

}  // namespace pellar::core::datasets::py
