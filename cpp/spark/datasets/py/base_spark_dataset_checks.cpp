/*
 * Finds rows that break a rule between columns: ordering violations, duplicate rows and missing
 * ids. Each check validates its names, settles the key columns, builds a plan over the union
 * all_data, realizes it as a Spark frame and returns a SparkRowPairs over the result. Keys are the
 * id columns where there are some, otherwise the remaining features in sorted order.
 */
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/datasets/check_plans.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::spark::datasets::py {

using namespace nb::literals;

namespace {

using common::py::text_of;

bool contains(nb::handle sequence, nb::handle name) { return common::py::sequence_contains(sequence, name); }

nb::list sorted_names(nb::handle names) {
  return nb::borrow<nb::list>(common::py::cached_module("builtins").attr("sorted")(names));
}

std::vector<std::string> texts(nb::handle names) {
  std::vector<std::string> out;
  for (nb::handle name : names) out.push_back(core::datasets::py::object_text(name));
  return out;
}

// The plan gets this frame as its only input, so it may refer to input frame 0 and no other.
nb::object realized(const plans::Expr& plan, nb::handle frame) {
  nb::handle frames[] = {frame};
  return plans::py::realize(plan, frames);
}

// None selects all id features, while an empty sequence gives an empty list and so makes the
// callers fall back to other features as keys. Given names keep their order.
nb::list checked_ids(const BaseSparkDatasetMixin& d, nb::handle ids) {
  if (ids.is_none()) return common::py::as_list(d.id_features);
  nb::list checked;
  for (nb::handle name : ids) {
    if (!contains(d.id_features, name)) throw common::InvalidArgument(text_of(name) + " is not a valid id feature.");
    checked.append(name);
  }
  return checked;
}

// The feature names (all of them) other than `excluded`, sorted by name.
nb::list other_features(nb::handle self, nb::handle excluded) {
  nb::list out;
  for (nb::handle name : all_feature_names(self)) {
    if (!contains(excluded, name)) out.append(name);
  }
  return sorted_names(out);
}

// toLocalIterator brings rows over partition by partition, so the driver need not hold the whole
// result at once.
nb::object streamed(nb::handle frame) {
  return nb::cast(SparkRowPairs(frame.attr("toLocalIterator")(), common::py::as_list(frame.attr("columns"))));
}

}  // namespace

nb::object SparkRowPairs::next() {
  nb::object row = rows_.attr("__next__")();  // StopIteration passes through
  // The Row becomes a plain list first, so values are matched to the column labels by position.
  nb::object series = common::py::cached_module("pandas").attr("Series")(
      common::py::cached_module("builtins").attr("list")(row), "index"_a = columns_);
  // The index counts the rows handed out, from 0; it is no row number of the dataset.
  return nb::make_tuple(index_++, series);
}

nb::object check_column_ordering_violations(nb::handle self, nb::handle gt_feature, nb::handle lt_feature,
                                            nb::handle ids) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  nb::tuple names = all_feature_names(self);
  for (nb::handle feature : {gt_feature, lt_feature}) {
    // The target is accepted separately because all_feature_names leaves out restricted names, the
    // target among them.
    if (!contains(names, feature) && !feature.equal(d.target_name)) {
      throw common::InvalidArgument("Feature or target " + text_of(feature) + " does not exist.");
    }
  }
  nb::list id_names = checked_ids(d, ids);
  // With features a, b, c, d, no ids, and a and b compared, the keys are c and d.
  nb::list keys = nb::len(id_names) > 0 ? id_names : other_features(self, nb::make_tuple(lt_feature, gt_feature));
  nb::object rows =
      realized(ordering_violations_plan(core::datasets::py::object_text(gt_feature),
                                        core::datasets::py::object_text(lt_feature), texts(id_names), texts(keys)),
               d.all_data);
  return streamed(rows);
}

nb::object check_duplicate_row_violations(nb::handle self, nb::handle duplicate_features_subset, nb::handle ids) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  nb::list id_names = checked_ids(d, ids);
  nb::object builtins = common::py::cached_module("builtins");
  nb::list subset;
  if (duplicate_features_subset.is_none()) {
    // Ids stay out of the default subset: an id that differs on each row would keep otherwise
    // equal rows from counting as duplicates.
    for (nb::handle name : all_feature_names(self)) {
      if (!contains(id_names, name)) subset.append(name);
    }
  } else {
    // The set drops repeated names, and sorting gives a fixed order, which a set alone would not.
    subset = sorted_names(builtins.attr("set")(duplicate_features_subset));
  }
  // Reached with an empty subset from the caller, or when every feature is one of the ids.
  if (nb::len(subset) == 0) throw common::InvalidArgument("No group keys passed!");
  nb::list keys = nb::len(id_names) > 0 ? id_names : other_features(self, subset);
  nb::list kept = common::py::as_list(all_feature_names(self));
  kept.append(d.target_name);
  nb::object rows =
      realized(duplicate_rows_plan(texts(kept), texts(subset), column_types(d.all_data), texts(keys)), d.all_data);
  return streamed(rows);
}

nb::object check_missing_ids(nb::handle self, nb::handle id_feature, nb::handle primary_ids) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  nb::list primary;
  if (primary_ids.is_none()) {
    for (nb::handle name : d.id_features) {
      // The checked id cannot serve as its own key, so it is left out: ids i, j with i checked
      // leave j.
      if (!name.equal(id_feature)) primary.append(name);
    }
  } else {
    primary = common::py::as_list(primary_ids);
  }
  // Without another id the remaining features are the keys, again without the checked one.
  nb::list keys = nb::len(primary) > 0 ? primary : other_features(self, nb::make_tuple(id_feature));
  nb::object rows =
      realized(missing_ids_plan(texts(all_feature_names(self)), core::datasets::py::object_text(id_feature),
                                column_type(d.all_data, id_feature), texts(keys)),
               d.all_data);
  return streamed(rows);
}

}  // namespace pellar::spark::datasets::py
