#include <string>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::spark::datasets::py {

using namespace nb::literals;

namespace {

using common::py::text_of;

bool contains(nb::handle sequence, nb::handle name) { return common::py::sequence_contains(sequence, name); }

nb::list sorted_names(nb::handle names) {
  return nb::borrow<nb::list>(common::py::cached_module("builtins").attr("sorted")(names));
}

// The record id of each row: "k1=%s|k2=%s" over the key columns (a "%" in a name doubled,
// so that the name is written as it is), or null without key columns.
nb::object record_id(nb::handle keys) {
  nb::module_ f = functions();
  if (nb::len(keys) == 0)
    return lit(nb::none()).attr("cast")(common::py::cached_module("pyspark.sql.types").attr("StringType")());
  std::string pattern;
  nb::list columns;
  for (nb::handle key : keys) {
    if (!pattern.empty()) pattern += '|';
    for (char c : text_of(key)) {
      pattern += c;
      if (c == '%') pattern += '%';
    }
    pattern += "=%s";
    columns.append(column_of(key));
  }
  return f.attr("format_string")(nb::str(pattern.c_str(), pattern.size()), *columns);
}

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

nb::object streamed(nb::handle frame) {
  return nb::cast(SparkRowPairs(frame.attr("toLocalIterator")(), common::py::as_list(frame.attr("columns"))));
}

}  // namespace

nb::object SparkRowPairs::next() {
  nb::object row = rows_.attr("__next__")();  // StopIteration passes through
  nb::object series = common::py::cached_module("pandas").attr("Series")(
      common::py::cached_module("builtins").attr("list")(row), "index"_a = columns_);
  return nb::make_tuple(index_++, series);
}

nb::object check_column_ordering_violations(nb::handle self, nb::handle gt_feature, nb::handle lt_feature,
                                            nb::handle ids) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  nb::tuple names = all_feature_names(self);
  for (nb::handle feature : {gt_feature, lt_feature}) {
    if (!contains(names, feature) && !feature.equal(d.target_name)) {
      throw common::InvalidArgument("Feature or target " + text_of(feature) + " does not exist.");
    }
  }
  nb::list id_names = checked_ids(d, ids);
  nb::list keys = nb::len(id_names) > 0 ? id_names : other_features(self, nb::make_tuple(lt_feature, gt_feature));
  nb::list output;
  output.append(column_of(lt_feature));
  output.append(column_of(gt_feature));
  for (nb::handle id : id_names) output.append(column_of(id));
  nb::object rows = d.all_data.attr("where")(column_of(lt_feature).attr("__gt__")(column_of(gt_feature)))
                        .attr("select")(record_id(keys).attr("alias")("order_violation_id"), *output);
  return streamed(rows);
}

nb::object check_duplicate_row_violations(nb::handle self, nb::handle duplicate_features_subset, nb::handle ids) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  nb::list id_names = checked_ids(d, ids);
  nb::object builtins = common::py::cached_module("builtins");
  nb::list subset;
  if (duplicate_features_subset.is_none()) {
    for (nb::handle name : all_feature_names(self)) {
      if (!contains(id_names, name)) subset.append(name);
    }
  } else {
    subset = sorted_names(builtins.attr("set")(duplicate_features_subset));
  }
  if (nb::len(subset) == 0) throw common::InvalidArgument("No group keys passed!");
  nb::list keys = nb::len(id_names) > 0 ? id_names : other_features(self, subset);
  nb::list kept = common::py::as_list(all_feature_names(self));
  kept.append(d.target_name);
  nb::module_ f = functions();
  nb::list group;
  for (nb::handle name : subset) group.append(column_of(name));
  // Rows with the same values over the subset form a group; every row of a group of two or
  // more is reported, groups side by side. A row missing a compared value (null, or NaN in a
  // floating column) is in no group, as in the pandas dataset.
  nb::object searched = select_names(d.all_data, kept);
  nb::object complete = nb::none();
  for (nb::handle name : subset) {
    nb::object present = present_cell(searched, name);
    complete = complete.is_none() ? present : complete.attr("__and__")(present);
  }
  nb::object window = common::py::cached_module("pyspark.sql.window").attr("Window").attr("partitionBy")(*group);
  nb::object members = f.attr("count")(lit(nb::int_(1))).attr("over")(window);
  nb::object rows = searched.attr("filter")(complete)
                        .attr("withColumn")("__pellar_group_size", members)
                        .attr("filter")(f.attr("col")("__pellar_group_size").attr("__gt__")(1))
                        .attr("orderBy")(*group)
                        .attr("select")(*[&] {
                          nb::list out;
                          for (nb::handle name : kept) out.append(column_of(name));
                          out.append(record_id(keys).attr("alias")("duplicate_record_id"));
                          return out;
                        }());
  return streamed(rows);
}

nb::object check_missing_ids(nb::handle self, nb::handle id_feature, nb::handle primary_ids) {
  const BaseSparkDatasetMixin& d = spark_state(self);
  nb::list primary;
  if (primary_ids.is_none()) {
    for (nb::handle name : d.id_features) {
      if (!name.equal(id_feature)) primary.append(name);
    }
  } else {
    primary = common::py::as_list(primary_ids);
  }
  nb::list keys = nb::len(primary) > 0 ? primary : other_features(self, nb::make_tuple(id_feature));
  nb::object features = select_names(d.all_data, all_feature_names(self));
  nb::list output;
  for (nb::handle name : all_feature_names(self)) output.append(column_of(name));
  output.append(record_id(keys).attr("alias")("missing_record_id"));
  nb::object rows = features.attr("filter")(missing_cell(features, id_feature)).attr("select")(*output);
  return streamed(rows);
}

}  // namespace pellar::spark::datasets::py
