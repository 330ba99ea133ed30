/*
 * Lets Python subclasses replace the virtual operations of a native tree. When native code calls
 * such an operation, the override here looks for a Python method of that name, calls it with the
 * same arguments and converts its answer to the C++ return type; with no Python method, the Tree
 * body runs. PyTreeHooks holds the operations shared by both families, and PyTree adds those of
 * trees over frames. The converters in trampoline_detail decide how strictly a Python answer is
 * read.
 */
#pragma once

#include "common/py/conversions.hpp"
#include "common/py/heap_trampoline.hpp"
#include "core/algorithms/py/base_decision_tree.hpp"

namespace pellar::core::algorithms::py {

namespace trampoline_detail {
// Reads the answer by truth value, so an override need not return an exact bool.
inline bool to_bool(const nb::object& value) { return common::py::truth(value); }
// str() comes before the cast, so an override returning 3 yields "3" instead of a failed cast.
inline std::string to_text(const nb::object& value) { return nb::cast<std::string>(nb::str(value)); }
// Passes the answer through, so hooks that return objects can use the same macro as the others.
inline nb::object to_object(nb::object value) { return value; }
// No conversion is tried: an answer that is not a dict fails the cast with an exception.
inline nb::dict to_dict(const nb::object& value) { return nb::cast<nb::dict>(value); }
}  // namespace trampoline_detail

// Calls the Python override of `name` when the instance's class has one, else the native
// body. A Python override that calls the base operation through super() reaches the
// native body (the trampoline does not dispatch to the same override twice in a row).
#define PELLAR_TREE_HOOK(convert, name, ...)                                                        \
  nanobind::detail::ticket nb_ticket(this->nb_trampoline.table(), hook::name, false);               \
  if (nb_ticket.key.is_valid()) {                                                                   \
    return trampoline_detail::convert(this->nb_trampoline.base().attr(nb_ticket.key)(__VA_ARGS__)); \
  }                                                                                                 \
  return Tree::name(__VA_ARGS__)

// The operations both tree families (over frames and over datasets) declare alike, each
// replaceable by a Python subclass; `PyTree` and `PyDatasetTree` add their own.
template <class Tree>
class PyTreeHooks : public Tree {
 public:
  PELLAR_HEAP_TRAMPOLINE(Tree, 40);

  // The `false` given to the ticket marks the method as not pure, so a missing override leads to
  // the native body rather than an error. The ticket lives until the hook returns, which covers
  // the whole Python call.
  bool is_split_feature(const std::string& column) override { PELLAR_TREE_HOOK(to_bool, is_split_feature, column); }
  // The score stays a Python object throughout, so an override may return a type of its own if the
  // code using the scores can handle it.
  nb::object calculate_score(nb::handle node) override { PELLAR_TREE_HOOK(to_object, calculate_score, node); }
  nb::object score_split_categorical(nb::handle node, nb::handle split_value, const std::string& feature) override {
    PELLAR_TREE_HOOK(to_object, score_split_categorical, node, split_value, feature);
  }
  nb::object score_split_continuous(nb::handle node, nb::handle split_value, const std::string& feature) override {
    PELLAR_TREE_HOOK(to_object, score_split_continuous, node, split_value, feature);
  }
  nb::object find_best_split(nb::handle node) override { PELLAR_TREE_HOOK(to_object, find_best_split, node); }
  bool stop_split(nb::handle node) override { PELLAR_TREE_HOOK(to_bool, stop_split, node); }
  std::string get_real_name(const std::string& feature, nb::handle value) override {
    PELLAR_TREE_HOOK(to_text, get_real_name, feature, value);
  }
  bool is_node_segment_valid(nb::handle node) override { PELLAR_TREE_HOOK(to_bool, is_node_segment_valid, node); }
  std::string simplify_segment_name(const std::string& segment_name) override {
    PELLAR_TREE_HOOK(to_text, simplify_segment_name, segment_name);
  }
  std::string get_title() override { PELLAR_TREE_HOOK(to_text, get_title); }
  // Written out because the macro returns a converted value and this operation returns nothing;
  // whatever the Python method returns is dropped.
  void build_decision_tree() override {
    nanobind::detail::ticket nb_ticket(this->nb_trampoline.table(), hook::build_decision_tree, false);
    if (nb_ticket.key.is_valid()) {
      this->nb_trampoline.base().attr(nb_ticket.key)();
      return;
    }
    // The qualified name calls the native body directly. An unqualified call would dispatch
    // virtually and land in this hook again.
    Tree::build_decision_tree();
  }
  nb::dict get_segments(bool simplify) override { PELLAR_TREE_HOOK(to_dict, get_segments, simplify); }
  // Both flags go to Python by position, so an override must take them in this order, whatever it
  // names them.
  nb::dict get_all_segments(bool simplify, bool include_segments_below_min) override {
    PELLAR_TREE_HOOK(to_dict, get_all_segments, simplify, include_segments_below_min);
  }
  std::string as_dot() override { PELLAR_TREE_HOOK(to_text, as_dot); }
  bool exceeds_threshold(nb::handle node) override { PELLAR_TREE_HOOK(to_bool, exceeds_threshold, node); }

  // Does the same lookup as a hook but calls nothing, so native code can learn whether a method is
  // replaced before choosing a path. `name` must be the Python method's name.
  bool python_overrides(const char* name) const override {
    nanobind::detail::ticket nb_ticket(this->nb_trampoline.table(), name, false);
    return nb_ticket.key.is_valid();
  }
};

// The trampoline of a segment tree class `Tree` over frames (`BaseDecisionTree` or any
// native subclass).
template <class Tree>
class PyTree : public PyTreeHooks<Tree> {
 public:
  using PyTreeHooks<Tree>::PyTreeHooks;

  bool is_categorical(const std::string& column) override { PELLAR_TREE_HOOK(to_bool, is_categorical, column); }
  bool is_continuous(const std::string& column) override { PELLAR_TREE_HOOK(to_bool, is_continuous, column); }
  // Both scores reach Python unconverted, so a subclass with its own score type can replace this
  // comparison together with calculate_score.
  bool better_split_score(nb::handle score1, nb::handle score2) override {
    PELLAR_TREE_HOOK(to_bool, better_split_score, score1, score2);
  }
  // Five positional arguments: the handles pass through as they are, while the symbol and column
  // name arrive as Python strings.
  nb::object create_split_node(nb::handle node, nb::handle splitfunc, nb::handle split_value,
                               const std::string& split_symbol, const std::string& column_name) override {
    PELLAR_TREE_HOOK(to_object, create_split_node, node, splitfunc, split_value, split_symbol, column_name);
  }
  // `feature` is a handle here, not a std::string as in the scoring hooks, so None or a non-string
  // name reaches the override unchanged.
  nb::object get_x_masked_feature(nb::handle node, nb::handle feature) override {
    PELLAR_TREE_HOOK(to_object, get_x_masked_feature, node, feature);
  }
  nb::object get_x_masked(nb::handle node) override { PELLAR_TREE_HOOK(to_object, get_x_masked, node); }
  nb::object get_y_masked_feature(nb::handle node, nb::handle feature) override {
    PELLAR_TREE_HOOK(to_object, get_y_masked_feature, node, feature);
  }
  // An override takes the place of the whole Tree body, including anything that body remembers,
  // unless it calls super().
  nb::object get_y_masked(nb::handle node) override { PELLAR_TREE_HOOK(to_object, get_y_masked, node); }
};

}  // namespace pellar::core::algorithms::py
