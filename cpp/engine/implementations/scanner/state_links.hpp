#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/implementations/scanner/state_index.hpp"

namespace pellar::engine::implementations::scanner {

// The parent and child links of a scan's states as plain node numbers, and the passes that
// prune the store after a scan. Nodes 0 .. stored-1 are the stored states in store order;
// the states linked to them follow. A pass plans its work before anything changes: which
// stored states stay (in their new order) and the link edits, in the order they apply.
struct LinkGraph {
  static constexpr std::size_t kOutside = std::numeric_limits<std::size_t>::max();
  struct Node {
    /// Linked nodes in the links' own order; kOutside for a state this graph does not list
    /// (or a member that is not a state).
    std::vector<std::size_t> parents;
    std::vector<std::size_t> children;
    /// Whether the links are a set that the passes may change.
    bool parents_editable = false;
    bool children_editable = false;
  };
  std::vector<Node> nodes;
  std::size_t stored = 0;
};

enum class LinkOp : std::uint8_t { kDropParent, kAddParent, kDropChild, kAddChild };

/// `node` drops or gains `other` among its parents or children.
struct LinkEdit {
  LinkOp op;
  std::size_t node;
  std::size_t other;
  bool operator==(const LinkEdit&) const = default;
};

struct PrunePlan {
  /// The stored positions that stay, in their new order.
  std::vector<std::size_t> kept;
  /// The stored positions that go, in store order.
  std::vector<std::size_t> dropped;
  std::vector<LinkEdit> edits;
};

/// Drops the data states without names: a link to one goes to its nearest ancestors that
/// stay. `nameless[i]` marks stored state i.
PrunePlan plan_nameless_removal(const LinkGraph& graph, const std::vector<bool>& nameless);

/// Drops the stored states marked in `invalid` (models without a bound `predict`, records
/// of no known kind); their links go without replacement.
PrunePlan plan_invalid_removal(const LinkGraph& graph, const std::vector<bool>& invalid);

/// One loop variable: its name and the line of its loop.
struct LoopVariable {
  std::string name;
  std::int64_t line = 0;
};

/// What a stored state tells of itself for the loop clean-up: its variable name and line,
/// when it has them.
struct NamedAt {
  bool named = false;
  std::string name;
  bool has_line = false;
  std::int64_t line = 0;
};

/// Keeps one state per loop variable (the first stored), which takes over the links of the
/// others; the states of no loop variable stay in their order, the kept ones follow in the
/// variables' order (line, then name).
PrunePlan plan_loop_variable_merge(const LinkGraph& graph, const std::vector<NamedAt>& states,
                                   std::vector<LoopVariable> variables);

/// The chain of stored states from `child` up to `parent` over the fewest parent links,
/// walking only through stored states marked in `eligible`; empty when there is none.
/// Breadth first from the child, so the first chain found is kept.
std::vector<std::size_t> shortest_parent_chain(const LinkGraph& graph, const std::vector<bool>& eligible,
                                               std::size_t parent, std::size_t child);

/// What the choice of the states worth testing knows of one stored state.
struct CandidateFacts {
  StateKind kind = StateKind::kOther;
  bool without_parents = false;
  bool without_children = false;
  /// The state holds a model's training or validation data, is a common ancestor of the
  /// training and validation data, or is the table a model's training labels were taken from.
  bool model_data = false;
  /// The state is a table that a step of its own made from others: two or more parents (a
  /// merge, a concatenation of two tables), a call of `merge`, `concat` or `join` on its
  /// line, a merge or explode whose keys the scan recorded, or the return of a function of
  /// the user's (a parent recorded inside the call).
  bool joined_or_returned = false;
};

/// Whether a statement's text calls a function that combines tables: `merge`, `concat` or
/// `join` (`pd.merge(a, b)`, `a.merge(b)`, `pd.concat([a, b])`, `a.join(b)`).
bool calls_table_combination(std::string_view statement);

/// The tables a model's training labels were taken from: of the labels' parents (each given by its
/// column names), those that hold every column of the labels. The call that made the labels
/// records every table it was handed (`train_test_split(encoded, data["label"])` links the
/// labels to the encoded features too); the table that holds the label is the one whose rows
/// are the model's examples with their labels. None when the labels have no columns.
std::vector<std::size_t> labels_source_positions(const std::vector<std::string>& labels,
                                                 const std::vector<std::vector<std::string>>& parents);

/// The stored positions worth a test, in store order: models, roots (unless `debug`),
/// leaves, the data of models and the tables joined or returned by a step of their own.
std::vector<std::size_t> candidate_positions(const std::vector<CandidateFacts>& states, bool debug);

/// What the search for a model's validation labels knows of one data state.
struct LabelCandidate {
  bool single_feature = false;
  bool same_rows = false;
  bool named = false;
  /// Made in the same function call as the validation data.
  bool same_scope = false;
  /// Both it and the validation data label their rows (not by a plain 0..n-1 range), with
  /// other labels: it holds other rows, whatever its length.
  bool other_rows = false;
  /// The scored data itself, or one of its columns other than the one the model was
  /// fitted to predict: an input of the model, never its label.
  bool model_input = false;
  /// Named as the labels the model was fitted on (their one column), and not those labels.
  bool fitted_column = false;
  /// Both it and the validation data label their rows, with the same labels.
  bool same_row_labels = false;
  /// Made by the statement that made the validation data (`X_test, y_test = X_test[kept],
  /// y_test[kept]`), in the same function call.
  bool made_beside = false;
  /// An array: its one column has no name of its own, and any it holds was read from a table's
  /// column of equal values.
  bool array = false;
  /// A column of a table named otherwise than the column the model was fitted to predict,
  /// that one known (`test["region"]` of a model fitted on `train["defaulted"]`): another
  /// column of the scored rows, never their labels.
  bool other_column = false;
  /// The labels the model was fitted on, while the scored data holds other rows than the
  /// rows it was fitted on (fresh rows scored after a fit on every labelled row): they label
  /// the fitted rows, whatever the scored data's length.
  bool fitted_labels_of_other_rows = false;
};

/// Among the candidates of one feature and as many rows as the validation data, not holding
/// other rows, no input of the model and no other column than the fitted one: first those tied to the model's labels
/// (named as the column it was fitted to predict, or labelling the validation data's rows with its own labels), then
/// those that have names and were made in the validation data's scope, then those with names, then those without
/// (flagged in `nameless`); within a rank, one made by the validation data's own statement before the others (rows that
/// carry no labels, arrays among them, tell no other way which of two columns of their length go with them); the first
/// of the best rank, npos when none. A column of row positions (a splitter's held-out indices) has the scored rows'
/// length and a name, but neither tie.
std::size_t validation_labels_choice(const std::vector<LabelCandidate>& candidates, bool& nameless);

/// A candidate's rank in that choice: -1 when it cannot be the labels, `kBestLabelsRank` when
/// no later candidate can be chosen over it.
int validation_labels_rank(const LabelCandidate& candidate);
inline constexpr int kBestLabelsRank = 15;

/// The same choice among the candidates that are the column the model was fitted to predict
/// alone: labels looked for once the script has run, among its predictions and everything
/// else it made after the scoring. An array made beside the validation data is the model's
/// predictions (`predictions = model.predict(test[columns])`), never its labels, even where
/// they equal the labels' values and so read their name.
std::size_t late_labels_choice(const std::vector<LabelCandidate>& candidates, bool& nameless);

/// What the search for the table a model's input was taken from knows of one data state.
struct SourceCandidate {
  bool named = false;
  /// A table of the input's rows (the same row labels, or both a plain 0..n-1 range of the
  /// same length).
  bool same_rows = false;
  /// It holds every column of the input.
  bool holds_columns = false;
};

/// The table that a model's input made in the call (`model.fit(train[columns],
/// train["label"])`) was taken from: the last stored named table of its rows that holds its
/// columns, npos when none.
std::size_t source_table_choice(const std::vector<SourceCandidate>& candidates);

}  // namespace pellar::engine::implementations::scanner
