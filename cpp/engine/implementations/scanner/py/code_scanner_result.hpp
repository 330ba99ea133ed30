#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/py/gil_safe_mutex.hpp"
#include "common/py/nb.hpp"
#include "common/py/object_lru.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/implementations/scanner/object_filter.hpp"
#include "engine/implementations/scanner/state_index.hpp"
#include "engine/implementations/scanner/state_links.hpp"
#include "engine/interfaces/py/scan_result_contract.hpp"

namespace pellar::engine::implementations::scanner::py {

using entities::scanner::py::State;
using scanner::kStateKinds;
using scanner::StateKind;

// The result of one scan: every state the tracer recorded, keyed by (identity of the
// user's object, call-context stack) in the order first added, with the scan's error and
// imports. The keys and their indexes are a native `StateIndex` over the stacks' texts;
// this class holds the state objects at the index's positions. One re-entrant results
// lock guards every read and change; a thread waits for it without holding the
// interpreter lock (common/py/gil_safe_mutex.hpp).
class CodeScannerResult : public interfaces::py::AbstractCodeScannerResult {
 public:
  static constexpr std::size_t npos = StateIndex::npos;

  CodeScannerResult() = default;
  CodeScannerResult(const CodeScannerResult&) = delete;
  CodeScannerResult& operator=(const CodeScannerResult&) = delete;

  // The store.
  nb::object scan_errors() const;
  void set_scan_errors(nb::object value);
  /// The traceback of the scan's error as the interpreter prints it for the script's own
  /// file (see `script_traceback`), or None; the daemon shows it for a file it scanned.
  nb::object script_traceback() const;
  void set_script_traceback(nb::object value);
  /// The working directory the scanned code started in ("" before a run): what its objects
  /// read later by a relative path (a lazy plan over a file) is read from there.
  const std::string& working_directory() const { return working_directory_; }
  void set_working_directory(std::string value) { working_directory_ = std::move(value); }
  nb::list values() const;
  std::size_t size() const;
  /// Stores `state` under its key, or adds its names to the state stored there.
  void add_result(nb::handle state);
  void clear_states();

  // Lookups by object id (an `int`; anything else matches nothing).
  nb::object get_state_by_object_id(nb::handle object_id) const;
  nb::object get_state_by_id_and_func_stack(nb::handle object_id, nb::handle func_stack) const;
  nb::list get_states_by_object_id(nb::handle object_id) const;
  nb::object first_of_kind_by_object_id(nb::handle object_id, StateKind kind) const;

  // The same lookups for the tracer, by the address of the user's object.
  nb::object state_at(std::uintptr_t object_id, nb::handle func_stack) const;
  std::vector<nb::object> states_at(std::uintptr_t object_id) const;
  nb::object best_state(std::uintptr_t object_id, nb::handle func_stack, const StateKind* kind) const;
  /// The state at the deepest stack that is `func_stack` or encloses it, of `kind` when given.
  nb::object enclosing_state(std::uintptr_t object_id, nb::handle func_stack, const StateKind* kind) const;
  /// Whether a state of `kind` holds the variable name `name`.
  bool has_name(StateKind kind, nb::handle name) const;
  /// Whether any state of the object is stored; most objects are refused without the lock.
  bool has_object(std::uintptr_t object_id) const;
  /// Whether any state of any of the objects is stored, as `has_object` asks.
  bool has_any_object(std::span<const std::uintptr_t> object_ids) const;
  /// How many states of `kind` are stored.
  std::size_t count_of(StateKind kind) const;

  /// The state at exactly `func_stack`, else at the deepest stack that encloses it entry
  /// by entry, else at the shallowest stack; restricted to `kind` when given.
  nb::object get_best_state(nb::handle object_id, nb::handle func_stack, const StateKind* kind) const;
  /// The state at exactly `value`'s `func_stack`, else at the deepest enclosing one.
  nb::object get_parent_or_existing_state(nb::handle value, nb::handle func_stack) const;
  /// The state stored last whose stack passes through a call of the function `func_name`.
  nb::object get_last_state_from_func_name(nb::handle func_name) const;

  // By name, line and kind.
  nb::object get_state_by_name(StateKind kind, nb::handle name, nb::handle line_number) const;
  /// The names of the states of `kind` in store order: distinct ones, except for agents, whose
  /// names are listed once per state that bears them.
  nb::list list_names(StateKind kind) const;
  nb::list states_of(StateKind kind) const;

  // Tracer-side helpers and pruning.
  nb::object get_or_add_state_from_dataframe(nb::handle dataframe, nb::handle line_number);
  nb::object get_validation_dfstate(nb::handle model_state);
  /// The labels of `scored`, a data state the model has just scored, chosen as
  /// `get_validation_dfstate` chooses those of its first scored table: each scored table is
  /// labelled by a column of its own rows.
  nb::object validation_labels_of(nb::handle model_state, nb::handle scored);
  /// After the run: the labels of each model's scored tables that had none when it scored
  /// them, read by the script afterwards (`y_test = test.pop("label")` after `predict`, or
  /// `test["label"]` in the metric line). Only a one-column table of the scored rows that is
  /// the column the model was fitted to predict is taken, so its predictions never are.
  void pair_labels_read_later();
  /// Links a model's input made in the call (a column selection of a table, `train[columns]`)
  /// to the table it was taken from, so the frames a model was fitted on and scored on stand
  /// in the lineage for the nameless input.
  void link_source_table(nb::handle state);
  void remove_nameless_states();
  void remove_invalid_modelstates();
  void clean_up_loop_vars(nb::handle loop_vars);

  // Read side after the scan.
  nb::list candidate_test_states(nb::handle self, bool debug) const;
  nb::str create_full_lineage_graph(nb::handle graph_format) const;
  nb::list get_shortest_path(nb::handle parent_node, nb::handle child_node) const;

  /// Lets every state go by reference counting when nothing but this result, the states'
  /// own parent and child links and a model's data holds any of them: the link sets are
  /// emptied, which breaks the cycles that two-way links make, so the states, and the
  /// user's objects they hold, go now rather than at the collector's next full pass. A
  /// result or a state held from anywhere else keeps every link. Call it only on a result
  /// that is about to be dropped.
  void release_unshared_states();

  // The datasets that tests built from this result's states, so that the tests of one
  // table share one build of it (the test runner keys them). At most
  // `kBuiltDatasets` are kept, the least recently used going first; clearing the states
  // forgets them.
  static constexpr std::size_t kBuiltDatasets = 8;
  /// The value kept under `key` (a hashable Python object), or an invalid object.
  nb::object built_dataset(nb::handle key);
  void keep_built_dataset(nb::handle key, nb::object value);

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  struct Entry {
    nb::object object;
    State* state;
  };

  std::size_t find_stored(const State& state) const;
  /// The labels of the `scored` data state of `model_state`, as `get_validation_dfstate`
  /// chooses them, or only the column the model was fitted to predict when `read_later`.
  nb::object labels_of(nb::handle model_state, nb::handle scored, bool read_later);
  nb::object object_at(std::size_t position) const;
  /// Keeps the entries at `order` (old positions); the old entries go to `doomed`, to be
  /// released once the lock is no longer held.
  void rebuild(const std::vector<std::size_t>& order, std::vector<Entry>& doomed);
  /// The links of the stored states and of the states linked to them, as node numbers;
  /// `nodes` gets the state object of each node.
  LinkGraph link_graph(std::vector<nb::object>& nodes) const;
  /// Applies a pruning plan made over `link_graph(nodes)`: the edits, then the new order.
  void apply(const PrunePlan& plan, const std::vector<nb::object>& nodes, std::vector<Entry>& doomed);

  std::vector<Entry> entries_;
  StateIndex index_;
  /// Every object `index_` has held since the last clearing (pruned ones stay).
  ObjectFilter stored_objects_;
  /// One bit per kind of which a state has been stored since the last clearing: written under
  /// the lock, read without it, so a count of a kind never stored answers without the lock.
  std::atomic<std::uint32_t> stored_kinds_{0};
  static std::uint32_t kind_bit(StateKind kind) { return std::uint32_t{1} << static_cast<unsigned>(kind); }
  nb::object scan_errors_ = nb::none();
  nb::object script_traceback_ = nb::none();
  std::string working_directory_;
  mutable common::py::GilSafeRecursiveMutex mutex_;
  common::py::ObjectLru built_datasets_{kBuiltDatasets};
};

}  // namespace pellar::engine::implementations::scanner::py
