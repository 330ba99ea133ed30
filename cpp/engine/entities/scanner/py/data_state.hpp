#pragma once

#include <functional>

#include <optional>
#include <vector>

#include "core/datasets/py/frame_table.hpp"
#include "engine/entities/scanner/merge_keys.hpp"
#include "engine/entities/scanner/numeric_column_record.hpp"
#include "engine/entities/scanner/text_column_counts.hpp"
#include "engine/entities/scanner/py/state.hpp"

namespace pellar::engine::entities::scanner::py {

inline constexpr int kNumDateSamples = 100;
inline constexpr double kIdUniqueCardinalityThreshold = 0.9;

// A data value (a frame, a series, an array, a tensor, a lazy frame) and its role for a
// model. The concrete kinds supply `features`, `dataframe` and the length; the features,
// ancestry and metadata answers here are computed from those, always looked up on the
// Python object so that Python subclasses' own members apply.
class AbstractDataState : public State {
 public:
  void read_fields(FieldReader& reader, nb::handle kind) override;

  nb::object datastate_type;
  /// The table is a slice that library code cut from data the script handed it, as a method
  /// of the script returned it (a search's fold through the script's transformer); kept for
  /// the recommenders, not written into any record.
  bool library_slice = false;
  /// The table's values are what a library's fitted transformer answered for the table the
  /// script handed it (`scaler.transform(X)`): a new dataset derived from that table, whose
  /// columns, even where they keep its names, hold other quantities than its columns. Kept
  /// for the recommenders, not written into any record.
  bool transformer_output = false;

  /// The identifier columns, computed on the first successful read and then kept;
  /// computed from `view` when one is given (the caller's table view of this state).
  nb::object id_features(nb::handle self, nb::handle view = nb::handle());
  int traverse(visitproc visit, void* arg) const override;
  void clear() override;

 private:
  nb::object id_features_;
};

/// Records the `DataStateType` enumeration made by the binder (kept for the process).
void set_datastate_type_enum(nb::handle enum_type);
/// The `DataStateType` enumeration.
nb::handle datastate_type_enum();
/// Gives a data state the role `role` (a `DataStateType` member's name: "DATASET", "LABELS");
/// any other state is left as it is.
void mark_role(nb::handle state, const char* role);
/// Records the `ClassifierProtocol` made by the binder (kept for the process).
void set_classifier_protocol(nb::handle protocol);
/// The `ClassifierProtocol`: what counts as a model.
nb::object classifier_protocol();
/// `str(member)`: "DataStateType.GENERIC", the text that generated names embed.
nb::str datastate_type_text(nb::handle self);

// The operations of a data state, on its Python object.
nb::object feature_mapping(nb::handle self);
bool feature_present(nb::handle self, nb::handle feature);
nb::list numerical_features(nb::handle self);
nb::list categorical_features(nb::handle self);
nb::set id_features_in_lineage(nb::handle self);
/// The keys of the merge that made the state's table, where the scan recorded them (none for
/// any other state, and for data that is no scanned state).
std::optional<MergeKeys> merge_keys_of_state(nb::handle state);
Py_ssize_t number_of_features(nb::handle self);
bool feature_present_in_datastate(nb::handle self, nb::handle feature);

/// Whether the pandas table of `state` holds each of `names` as a value of one of its text
/// or category columns: a table melted long (`melt`), which keeps the values of the columns
/// it was made from under a measure that names them. False for any other data.
bool holds_names_as_values(nb::handle state, const std::vector<nb::object>& names);

/// The parents of `state` in the order the scan recorded them (`ordered_parents`), for a walk
/// that looks for `names` along the lineage: a parent for which `holds` is false but that
/// holds the names `holds` misses as values of one column (`holds_names_as_values`) gives its
/// own parents in its place, so that a table pivoted back wide goes on to the table that was
/// melted. `missing(parent)` answers the names a parent lacks.
std::vector<nb::object> parents_through_long_tables(nb::handle state,
                                                    const std::function<std::vector<nb::object>(nb::handle)>& missing);
/// The two lists computed from a table view already taken (and the state's features).
nb::list numerical_features_of(nb::handle view);
/// What a native read of one Series knows: the statistics of float64 or integer values read
/// from its buffer, else the counts of a column of texts; neither for any other column (its
/// callers ask pandas).
struct ColumnReading {
  std::optional<NumericColumnRecord> numbers;
  std::optional<ColumnCounts> counts;  // also set with `numbers`
  /// The column as read (its buffers kept), when `counts` is set.
  core::datasets::py::FrameTable values;
};
ColumnReading read_column(nb::handle column);
std::optional<NumericColumnRecord> native_numeric_record(nb::handle column);
/// `records`, when given, holds `read_column` of each column of `view` by position.
using ColumnRecords = std::vector<ColumnReading>;
nb::list categorical_features_of(nb::handle view, nb::handle features, const ColumnRecords* records = nullptr);

// Ancestry over parent links (iterative; see lineage_walks.hpp).
nb::dict get_ancestors(nb::handle self);
nb::set get_lowest_common_ancestor_states(nb::handle self, nb::handle comparison_state);
bool is_descendent(nb::handle self, nb::handle candidate_state);
nb::set get_all_states_between(nb::handle self, nb::handle parent_state);
nb::set get_redundant_ancestors(nb::handle ancestors);

/// The data-state metadata record (a per-column profile of the table view).
nb::dict data_state_metadata(nb::handle self);

/// The position of every feature's column in `columns` (the table view's labels): the
/// k-th feature equal to a label reads the k-th column with that label, so a column is
/// never read twice. A feature that the view lacks raises `KeyError`.
std::vector<Py_ssize_t> feature_positions(nb::handle features, nb::handle columns);

}  // namespace pellar::engine::entities::scanner::py
