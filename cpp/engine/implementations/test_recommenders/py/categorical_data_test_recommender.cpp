#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/implementations/test_recommenders/py/recommender_support.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {
namespace {

/// A data state's table read once and its categorical features (none when unreadable).
struct CategoricalView {
  nb::object view;
  nb::set features;
  /// `view` read for the comparisons with its parents.
  std::unique_ptr<FrameColumns> labelled;
};

std::optional<CategoricalView> categorical_features(nb::handle state, nb::handle logger) {
  std::optional<nb::object> view = read_table_view(state, logger);
  if (!view) return std::nullopt;
  nb::object features = view->attr("columns").attr("tolist")();
  nb::set categorical = entities::py::new_set(entities::scanner::py::categorical_features_of(*view, features));
  return CategoricalView{*view, categorical, std::make_unique<FrameColumns>(*view)};
}

/// The kind of values a column holds, as far as comparing its categories goes: truth values,
/// numbers, or anything else (texts, categoricals, objects).
char value_kind(nb::handle view, nb::handle feature) {
  nb::object column = view[feature];
  // A repeated label gives a frame: its columns are compared as texts of their values.
  if (!nb::hasattr(column, "dtype")) return 'O';
  const std::string kind = common::py::text_of(column.attr("dtype").attr("kind"));
  if (kind == "b") return 'b';
  if (kind == "i" || kind == "u" || kind == "f") return 'n';
  if (common::py::text_of(column.attr("dtype")) == "boolean") return 'b';
  return 'O';
}

/// Whether the two tables share a categorical feature that holds the same kind of values in
/// both: a truth-value mask made from a column (`frame["age"] > 30`, named after it) has none
/// of that column's categories, by construction.
bool share_categories(const CategoricalView& own, const CategoricalView& theirs) {
  nb::object shared = own.features.attr("intersection")(theirs.features);
  for (nb::handle feature : shared) {
    if (value_kind(own.view, feature) == value_kind(theirs.view, feature)) return true;
  }
  return false;
}

/// The features of a comparison with the parent: none named (every shared one) unless a
/// shared feature holds only the parent's present cells and every present category of them,
/// so that all it lacks is the missing cell; it is then left out and the others named, in
/// the table's column order (an empty list: nothing to compare).
std::optional<nb::list> compared_features(CategoricalView& own, CategoricalView& theirs) {
  nb::list names = common::py::as_list(own.view.attr("columns").attr("tolist")());
  nb::list kept;
  bool left_out = false;
  TablePair pair(*own.labelled, *theirs.labelled);
  for (nb::handle name : names) {
    if (!own.features.contains(name) || !theirs.features.contains(name)) continue;
    try {
      const std::string column = column_name(name);
      if (pair.present_cells_only(column) && pair.keeps_every_present_value(column)) {
        left_out = true;
        continue;
      }
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_Exception)) throw;
    }
    kept.append(name);
  }
  if (!left_out) return std::nullopt;
  return kept;
}

}  // namespace

nb::list CategoricalDataTestRecommender::recommend(nb::handle state, nb::handle) {
  nb::list entries = pool_entries(test_pool_config, Category::kCategoricalData);
  nb::list result;
  if (nb::len(entries) == 0) return result;
  // The qualifying parents, each read once, in the order the scan recorded them.
  std::vector<std::pair<nb::object, std::optional<nb::list>>> parents;
  const std::vector<nb::object> parent_list = entities::scanner::py::ordered_parents(state);
  if (parent_list.empty()) return result;
  std::optional<CategoricalView> own = categorical_features(state, logger);
  if (!own) return result;
  for (const nb::object& parent : parent_list) {
    std::optional<CategoricalView> theirs = categorical_features(parent, logger);
    if (!theirs) continue;
    if (!share_categories(*own, *theirs)) continue;
    std::optional<nb::list> features = compared_features(*own, *theirs);
    if (features && nb::len(*features) == 0) continue;
    parents.emplace_back(parent, std::move(features));
  }
  for (nb::handle entry : entries) {
    for (const auto& [parent, features] : parents) {
      result.append(bind_comparison(entry, state, parent, features ? nb::handle(*features) : nb::handle()));
    }
  }
  return result;
}

}  // namespace pellar::engine::implementations::test_recommenders::py
