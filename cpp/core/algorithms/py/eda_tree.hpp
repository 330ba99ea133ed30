#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/eda/eda_pair_batch.hpp"
#include "core/algorithms/eda/eda_search_window.hpp"
#include "core/algorithms/eda/eda_target.hpp"
#include "core/algorithms/eda_segment_names.hpp"
#include "core/algorithms/py/recursive_tree.hpp"
#include "core/algorithms/py/replaced_search_hooks.hpp"

namespace pellar::core::algorithms::py::decisiontree {

// The EDA tree on the recursive tree engine: every node scores its rows by a two-sample
// distance against the whole target and splits by the candidate whose larger side distance
// is greatest. A node keeps its path as structured conditions, from which segment names are
// simplified. When the class and the metric are the built-in ones (the KS test by identity
// with scipy's `ks_2samp`, or `hellinger_distance`), split sides are scored natively.

using eda::EdaFastMetric;
using eda::EdaShared;

class EdaTreeBase : public RecursiveTree {
 public:
  // The operations of the base, in the order of the class.
  virtual bool is_categorical(nb::handle column);
  virtual bool is_continuous(nb::handle column);
  virtual nb::object score_pair();  // Python's `calculate_score`: (score, significance)
  double calculate_score() override;
  nb::object find_best_split() override;
  bool is_valid_segment() override { return false; }
  bool isleaf() override { return nb::len(children) == 0; }
  void build_decision_tree() override;
  nb::dict get_segments() override { return segments(true); }
  virtual nb::dict segments(bool simplify);
  virtual std::string simplify_segment_name(const std::string& name);

  /// One condition of a path from the root, after those of its parent link. A child shares
  /// its parent's links and adds one: a tree's paths take one link per node, not one
  /// condition per node and level. A link that leaves from a node whose name is its own (the
  /// root, or a node renamed) starts the name: with that node's name `head`, then its clause.
  /// A tree keeps one link per node, so a link holds its condition compactly: the column by
  /// its position in the tree's frame, the symbol by its place in `kSymbols`.
  struct PathLink {
    static constexpr const char* kSymbols[4] = {"==", "!=", "<=", ">"};
    std::shared_ptr<const PathLink> parent;
    std::string text;
    std::unique_ptr<const std::string> head;  // on a link that starts the name
    std::uint32_t column = 0;
    std::uint8_t symbol = 0;
    bool is_text = true;
    bool starts_name() const { return head != nullptr; }
    /// The condition over the columns of `table`, the tree's frame.
    EdaCondition condition(const RecursiveTable& table) const;
  };
  /// The last link of the structured path from the root (none for the root).
  std::shared_ptr<const PathLink> path_end;
  /// The structured path from the root, root first.
  std::vector<EdaCondition> path() const;
  /// A node made by its parent's split reads its name from its path when asked: the deepest
  /// paths are hundreds of conditions long, and a name kept on every node would take memory
  /// that grows with the rows times the depth.
  std::string name() const override;
  void rename(std::string text) override;
  /// Whether the name is not empty (the node is no unnamed root), without making it.
  bool named() const { return composed_name_ || !segment_name.empty(); }
  /// The node's simplified name, through the class's own `simplify_segment_name` when
  /// `replaced` says it has one.
  std::string simplified_name(const ReplacedSearchHooks& replaced);
  /// Asks the instance's class which of the operations its listings read it replaces.
  ReplacedSearchHooks probe_listing_hooks() const;

  double significance = 0.0;
  nb::object split_item = nb::none();
  /// The candidate splits this node's search compared, and those this node was chosen among:
  /// the product of the candidates compared at each split on its path (1 for the root).
  std::int64_t splits_compared = 0;
  std::int64_t selected_among = 1;
  /// `selected_among` of each valid segment, by the keys of `segments(simplify)`.
  std::unordered_map<std::string, std::int64_t> segment_selections(bool simplify);
  /// The nodes whose difference was tested: those of at least `min_samples` rows.
  std::int64_t segments_tested();

  int traverse(visitproc visit, void* arg) const;
  void clear();
  const std::shared_ptr<const EdaShared>& shared() const { return shared_; }
  /// The node's rows in ascending order, as its searches read them: its own range until it
  /// splits (its children's ranges are then made of it in place), after that a list of its
  /// own, made when first asked for.
  const RowMask& ascending_rows() const;

 protected:
  std::shared_ptr<const EdaShared> shared_;
  void inherit(const RecursiveTree& parent) override;
  // The EDA rule of growth: a node of at least `min_samples` rows splits in two by its best
  // candidate, and each child extends the parent's path by its side's condition.
  bool expandable() override { return number_of_samples >= min_samples; }
  std::optional<ChildPlan> plan_children(bool debug_on) override;
  void child_made(nb::handle child, std::size_t k) override;
  /// Queues the searches of the children of `plan` that will search, on the active window;
  /// by default none.
  virtual void start_child_searches(const ChildPlan& plan, bool debug_on);
  /// What a node holds only while its tree grows, in a block of its own that is made when
  /// first needed and let go once empty: the nodes of a grown tree hold none.
  struct Growth {
    /// The searches queued for this node's children (none where a child does not search),
    /// the one queued for this node by its parent, and the one whose answer it took.
    std::vector<std::shared_ptr<eda::PendingSearch>> child_searches;
    std::shared_ptr<eda::PendingSearch> own_search;
    std::shared_ptr<eda::PendingSearch> taken_search;
    /// The conditions of the children of the split `plan_children` last made, and the
    /// position of its column in the frame.
    std::vector<EdaCondition> child_conditions;
    std::uint32_t child_column = 0;
    bool empty() const { return child_searches.empty() && !own_search && !taken_search && child_conditions.empty(); }
  };
  Growth& growth();
  /// The growth state, or none.
  Growth* growth_if_any() { return growth_.get(); }
  /// Lets the growth state go when it holds nothing.
  void settle_growth();

 private:
  std::unique_ptr<Growth> growth_;
  /// Whether `name()` is made from the path (the node was made by its parent's split and not
  /// renamed since).
  bool composed_name_ = false;
  mutable std::shared_ptr<const RowMask> ascending_rows_;
};

class PellarEdaTreeBase : public EdaTreeBase {
 public:
  bool is_categorical(nb::handle column) override;
  bool is_continuous(nb::handle column) override;
  bool is_valid_segment() override;
  nb::object find_best_split() override;
  virtual double score_split_categorical(nb::handle split_value, std::int64_t split_col_idx);
  virtual double score_split_continuous(nb::handle split_value, std::int64_t split_col_idx);
  virtual nb::object score_segment(nb::handle segment);

  nb::object continuous;
  nb::object categorical;
  nb::object distance_metric;
  double threshold = 0.05;

  int traverse(visitproc visit, void* arg) const;
  void clear();

 protected:
  void resolve_settings(nb::dict settings) override;
  void inherit(const RecursiveTree& parent) override;
  void start_child_searches(const ChildPlan& plan, bool debug_on) override;
  std::optional<ChildPlan> plan_children(bool debug_on) override;

 private:
  /// The split search of the built-in scoring: every column's candidates scored by one sweep.
  nb::object swept_best_split();
  /// What the built-in search reads of the frame at the rows `rows`.
  eda::PlannedSearch planned_search(std::shared_ptr<const RowMask> rows);
};

class PellarEdaTree : public PellarEdaTreeBase {
 public:
  nb::object get_demographic_summary(bool merge_subsegments);
  virtual nb::object score_masked_segment(nb::handle masked_segment);
  double score_split_categorical(nb::handle split_value, std::int64_t split_col_idx) override;
  double score_split_continuous(nb::handle split_value, std::int64_t split_col_idx) override;
  nb::object score_segment(nb::handle segment) override;
  nb::object score_pair() override;
  /// Whether the metric is a built-in one, whose pairs `native_pair_batch` computes.
  bool native_pairs() const;
  /// The built-in metric's pair for the target values of each `inner` segment against those
  /// of its `outer` one (a non-empty segment and one inside it), as the metric called on both
  /// samples, pair after pair, answers them: the generator's draws are taken in that order,
  /// the pairs computed on several threads.
  /// With `decided_at`, only whether each p-value is above it is read: a Hellinger pair stops
  /// drawing subsets once that is settled, its p-value then on the same side, and a pair whose
  /// inner segment another pair already puts above it answers NaN.
  std::vector<std::pair<double, double>> native_pair_batch(const eda::SegmentPairs& pairs,
                                                           std::optional<double> decided_at = std::nullopt);
  /// `native_pair_batch` with each pair decided at its own level (`levels`, by pair).
  std::vector<std::pair<double, double>> native_pair_batch(const eda::SegmentPairs& pairs,
                                                           std::span<const double> levels);
  /// The built-in KS test of each pair's inner segment against the rows of its outer one
  /// outside it, each only as far as whether its p-value is above its level
  /// (`levels`, by pair) when the debug lines do not show the p-values (NaN: another pair
  /// already puts its inner segment above).
  std::vector<std::pair<double, double>> native_ks_pairs(const eda::SegmentPairs& pairs,
                                                         std::span<const double> levels);

 protected:
  nb::object new_node() const override;

 private:
  double score_sides(const RowMask& left, const RowMask& right, std::int64_t column, nb::handle split_value);
  double side_distance(const RowMask& side);
};

/// While one is active on a thread, the built-in Hellinger score of each node made there
/// takes its distance and its seed at once (in the order of growth, so the generator's
/// draws are those of scoring node by node) and leaves the significance, whose 1000 random
/// subsets cost the most, to `finish`, which works them out on several threads and sets
/// them. The values do not depend on the number of threads.
class DeferredSignificances {
 public:
  DeferredSignificances();
  ~DeferredSignificances();
  DeferredSignificances(const DeferredSignificances&) = delete;
  DeferredSignificances& operator=(const DeferredSignificances&) = delete;

  /// The thread's active collection, or none.
  static DeferredSignificances* active();
  void add(nb::handle node, std::uint64_t seed, double distance);
  /// Computes and sets every waiting significance of the tree under `root` (a no-op for an
  /// inner collection).
  void finish(nb::handle root);

 private:
  struct Waiting {
    nb::object node;
    std::uint64_t seed = 0;
    double distance = 0.0;
  };
  std::vector<Waiting> waiting_;
  bool owner_ = false;
  bool summary_only_ = false;
};

/// While one is alive on a thread, the next tree grown there is one whose demographic summary
/// is all that is read of it: a deferred significance is then worked out only as far as the
/// summary's tests need it. A node that the summary cannot list (too few rows, or no share
/// of 1000 subsets would pass its tests) gets NaN; one whose subsets settle that it fails
/// them stops drawing, with the share so far, which fails them too; the others get their
/// exact share.
class SummaryOnlySignificances {
 public:
  SummaryOnlySignificances();
  ~SummaryOnlySignificances();
  SummaryOnlySignificances(const SummaryOnlySignificances&) = delete;
  SummaryOnlySignificances& operator=(const SummaryOnlySignificances&) = delete;
  /// Whether one is alive, clearing it: only the first tree grown takes it.
  static bool take();
};

/// The level of the tree's debug lines, and the default text of values in them.
inline constexpr int kEdaDebug = 10;

/// The EDA tree's default distance metric, scipy's two-sample Kolmogorov-Smirnov test.
nb::object default_eda_metric();

/// Whether `metric` is that default, whoever scores with it.
bool is_default_eda_metric(nb::handle metric);
std::string eda_value_text(nb::handle value);

/// The EDA node inside a node object (TypeError for anything else).
EdaTreeBase& as_eda(nb::handle node);

/// The Python form of a metric's answer as a pair; ValueError unless it has two elements.
std::pair<double, double> metric_pair(nb::handle answer);

// Visits the valid segments of the tree under `root` in the order of a recursive walk (each
// child's subtree before its next sibling), each with its key: "all" for the root, else its
// name, simplified when asked. Every node is of the root's class, so whether that class
// simplifies names itself is asked once per walk, of the root; a replacement made while the
// walk runs is first seen by the next walk.
template <typename Visit>
void for_each_segment(nb::handle root, bool simplify, Visit&& visit) {
  const ReplacedSearchHooks replaced = simplify ? as_eda(root).probe_listing_hooks() : ReplacedSearchHooks{};
  std::vector<nb::object> stack{nb::borrow(root)};
  while (!stack.empty()) {
    nb::object current = std::move(stack.back());
    stack.pop_back();
    EdaTreeBase& node = as_eda(current);
    if (node.is_valid_segment()) {
      const std::string key =
          !node.named() ? std::string("all") : (simplify ? node.simplified_name(replaced) : node.name());
      visit(key, node);
    }
    for (std::size_t k = nb::len(node.children); k-- > 0;) stack.push_back(node.children[k]);
  }
}

}  // namespace pellar::core::algorithms::py::decisiontree
