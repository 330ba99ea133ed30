/*
 * Adds a protected column to the Spark dataset and keeps a cached frame of predictions beside it.
 * Construction runs the shared initialisation first, then checks that each split holds the
 * protected column, and may take that column out of the feature lists. Later reads go to the base
 * dataset except for the protected column, which is selected straight from the split frames.
 * Predictions are stored through one cache object per dataset, refilled in place, whose filtered
 * rows are looked up through a shared memo.
 */
#include "spark/datasets/py/bias_spark_dataset.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "spark/datasets/py/simple_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/py/frame_release.hpp"

namespace pellar::spark::datasets::py {

using namespace nb::literals;
using core::datasets::DatasetSegment;

// ---------------------------------------------------------------- prediction cache

BiasSparkPredictionCache::BiasSparkPredictionCache(nb::handle df, nb::handle target, nb::handle protected_label,
                                                   nb::handle predicted) {
  set_cache(df, target, protected_label, predicted);
}

BiasSparkPredictionCache::~BiasSparkPredictionCache() { spark::py::unpersist_quietly(cache); }

// The frame is unpersisted before its handle is dropped, since afterwards nothing here could name
// it. `filling` is not reset, so a cache filled again after clearing still gets a number it has
// not used.
void BiasSparkPredictionCache::clear() {
  spark::py::unpersist_quietly(cache);
  cache = target_label = protected_label = predicted_label = nb::none();
}

nb::object BiasSparkPredictionCache::rows_under(nb::handle condition) const { return filtered(cache, condition); }

// Takes the Python object rather than a C++ reference because the memo is asked with that object,
// the condition and the current filling. Without a condition the cached frame itself is returned
// and the memo is not consulted.
nb::object BiasSparkPredictionCache::get_data(nb::handle self, nb::handle condition) {
  const auto& c = nb::cast<const BiasSparkPredictionCache&>(self);
  if (no_condition(condition)) return c.cache;
  return common::py::held_object(kBiasRowsMemo)(self, condition, c.filling);
}

void BiasSparkPredictionCache::set_cache(nb::handle df, nb::handle target, nb::handle protected_label_,
                                         nb::handle predicted) {
  spark::py::release_kept_frames();
  // The new frame is cached before any field changes, so a failure here leaves the old frame and
  // its labels in place. PySpark's `cache` returns the same DataFrame it was called on, hence the
  // identity test below: refilling with the frame already held must not unpersist it.
  nb::object fresh = df.attr("cache")();
  if (!cache.is_none() && !cache.is(fresh)) spark::py::unpersist_quietly(cache);
  cache = fresh;
  ++filling;
  target_label = nb::borrow(target);
  protected_label = nb::borrow(protected_label_);
  predicted_label = nb::borrow(predicted);
}

// ---------------------------------------------------------------- dataset

int BiasSparkDataset::traverse(visitproc visit, void* arg) const {
  const int base = BaseSparkDatasetMixin::traverse(visit, arg);
  return base != 0 ? base : common::py::visit_all(visit, arg, protected_name, prediction_cache);
}

void BiasSparkDataset::clear() {
  BaseSparkDatasetMixin::clear();
  protected_name = prediction_cache = nb::none();
}

void bias_spark_init(BiasSparkDataset* self, const SparkDatasetParts& parts, nb::handle protected_name,
                     bool retain_protected_feature, bool is_algorithmic) {
  // The object is constructed in place in the storage it is handed. If a later step throws, the
  // catch block runs the destructor by hand, so the handles already taken are released before the
  // error travels on.
  new (self) BiasSparkDataset();
  try {
    self->initialize(parts);
    if (protected_name.is_none()) throw common::InvalidArgument("Protected name not provided");
    const std::pair<const char*, nb::object*> splits[] = {
        {"training", &self->training_data}, {"validation", &self->validation_data}, {"testing", &self->testing_data}};
    for (const auto& [split, frame] : splits) {
      if (!common::py::sequence_contains(frame->attr("columns"), protected_name)) {
        throw common::InvalidArgument(std::string("Protected name not present in ") + split + " data.");
      }
    }
    self->protected_name = nb::borrow(protected_name);
    // Removing an absent name from a Python list raises, so an unretained protected column has to
    // be listed among both the features and the measured features when the dataset is built.
    if (!retain_protected_feature) {
      self->non_id_date_features.attr("remove")(protected_name);
      self->measured_features.attr("remove")(protected_name);
    }
    store_spark_checksums(*self, is_algorithmic);
    self->retain_protected_feature = retain_protected_feature;
    self->prediction_cache = nb::none();
  } catch (...) {
    self->~BiasSparkDataset();
    throw;
  }
}

nb::tuple bias_restricted_features(const BiasSparkDataset& d) {
  nb::tuple base = get_restricted_features(d);
  if (d.retain_protected_feature) return base;
  nb::list out = common::py::as_list(base);
  out.append(d.protected_name);
  return common::py::as_tuple(out);
}

nb::object protected_of(const BiasSparkDataset& d, DatasetSegment segment) {
  nb::list name;
  name.append(d.protected_name);
  return select_names(d.split_frame(segment), name);
}

// With features age and income, target y, an unretained protected column sex and predictions p,
// the selection is age, income, y, sex, p and the last item returned is [sex]. If sex is retained
// it already stands among the features, is not added twice, and that last list is empty.
nb::tuple bias_metric_calculation_params(const BiasSparkDataset& d, nb::handle condition) {
  nb::list columns = common::py::as_list(d.non_id_date_features);
  columns.append(d.target_name);
  if (!common::py::sequence_contains(d.non_id_date_features, d.protected_name)) columns.append(d.protected_name);
  if (d.has_predictions()) columns.append(d.prediction_name);
  nb::object rows = no_condition(condition) ? nb::object(d.validation_data) : filtered(d.validation_data, condition);
  // The model reads the protected column only where the dataset keeps it among its features.
  nb::list left_out;
  if (!d.retain_protected_feature) left_out.append(d.protected_name);
  return nb::make_tuple(select_names(rows, columns), d.has_predictions() ? d.prediction_name : nb::none(),
                        d.target_name, left_out);
}

nb::object bias_segment_data(nb::handle self, nb::handle name, DatasetSegment segment, nb::handle mask) {
  const auto& d = nb::cast<const BiasSparkDataset&>(self);
  // Every other column is the mixin's, behind the mixin's memo.
  if (!name.equal(d.protected_name)) {
    // Looked up on the base type, not on `self`, so that an override in the object's own type is
    // not picked and control cannot come back here.
    return nb::type<BaseSparkDatasetMixin>().attr("get_segment_data")(self, name, segment, mask);
  }
  // Any segment other than the three splits is read as the whole dataset.
  const DatasetSegment own =
      segment == DatasetSegment::TRAINING || segment == DatasetSegment::VALIDATION || segment == DatasetSegment::TESTING
          ? segment
          : DatasetSegment::ALL;
  if (no_condition(mask)) return protected_of(d, own);
  nb::list column;
  column.append(d.protected_name);
  // The mask is applied before the selection, so it may refer to columns other than the protected
  // one.
  return select_names(filtered(d.split_frame(own), mask), column);
}

nb::object bias_filter(nb::handle self, nb::handle condition, DatasetSegment segment) {
  const auto& d = nb::cast<const BiasSparkDataset&>(self);
  auto part = [&](const nb::object& frame, DatasetSegment own) {
    return filtered_split(d, frame, condition, segment, own);
  };
  // An unretained protected column was taken out of the feature lists, so its name is put back for
  // the constructor call below, which removes it again.
  nb::list features = common::py::as_list(all_feature_names(self));
  if (!common::py::sequence_contains(features, d.protected_name)) features.append(d.protected_name);
  // The kinds keep only the names that stay features: the prediction column leaves with its name.
  const std::string name = nb::cast<std::string>(nb::str(d.name)) + "|" +
                           (condition.is_none() ? std::string("None") : nb::cast<std::string>(nb::str(condition)));
  // The new name joins the old one and the condition: "loans" filtered by "age > 30" becomes
  // "loans|age > 30", and a None condition gives "loans|None".
  return nb::type<BiasSparkDataset>()(
      "training_data"_a = part(d.training_data, DatasetSegment::TRAINING),
      "validation_data"_a = part(d.validation_data, DatasetSegment::VALIDATION),
      "testing_data"_a = part(d.testing_data, DatasetSegment::TESTING), "feature_names"_a = features,
      "categorical_features"_a = names_within(d.categorical_features, features),
      "continuous_features"_a = names_within(d.continuous_features, features),
      "date_features"_a = names_within(d.date_features, features),
      "id_features"_a = names_within(d.id_features, features), "history"_a = d.history,
      "protected_name"_a = d.protected_name, "target_name"_a = d.target_name,
      "name"_a = nb::str(name.c_str(), name.size()), "target_categorical"_a = d.target_categorical,
      "retain_protected_feature"_a = d.retain_protected_feature, "is_algorithmic"_a = true);
}

bool bias_compare_feature(nb::handle self, nb::handle other, nb::handle afeature) {
  const auto& d = nb::cast<const BiasSparkDataset&>(self);
  if (!afeature.equal(d.protected_name)) return spark_compare_feature(self, other, afeature);
  const std::int64_t rows = nb::cast<std::int64_t>(self.attr("number_of_samples"));
  if (rows != nb::cast<std::int64_t>(other.attr("number_of_samples"))) return false;
  if (!core::datasets::py::is_bias_dataset(other)) return false;
  // A one-way difference is enough because the row counts are already known to match. `exceptAll`
  // respects duplicates: a, a, b against a, b, b leaves one a, so the columns differ. Row order
  // plays no part.
  return common::py::truth(
      protected_of(d, DatasetSegment::ALL).attr("exceptAll")(other.attr("protected")).attr("isEmpty")());
}

void bias_cache_predictions(nb::handle self, nb::handle predictions, nb::handle prediction_name, nb::handle condition) {
  auto& d = nb::cast<BiasSparkDataset&>(self);
  nb::object rows = no_condition(condition) ? nb::borrow(predictions) : filtered(predictions, condition);
  // The first call creates the cache object and hands its ownership to Python. Later calls refill
  // that same object, so whoever holds it sees the new rows and its filling count carries on.
  if (d.prediction_cache.is_none()) {
    d.prediction_cache = nb::cast(new BiasSparkPredictionCache(rows, d.target_name, d.protected_name, prediction_name),
                                  nb::rv_policy::take_ownership);
  } else {
    nb::cast<BiasSparkPredictionCache&>(d.prediction_cache)
        .set_cache(rows, d.target_name, d.protected_name, prediction_name);
  }
}

}  // namespace pellar::spark::datasets::py
