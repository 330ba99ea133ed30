/*
 * Lets a Python subclass replace the virtual operations of an EDA tree. Each override looks its
 * Python name up in the trampoline's table, calls the Python method when the subclass defines one
 * and converts its answer, and otherwise runs the C++ version in `Tree`. The class templates
 * stack: the general hooks come first, then those that score splits and segments, then the one for
 * a masked segment. `python_overrides` makes the same lookup without a call, so native code can
 * find out whether a shortcut would skip a replaced method.
 */
#pragma once

#include "common/py/conversions.hpp"
#include "common/py/heap_trampoline.hpp"
#include "core/algorithms/py/eda_tree.hpp"

namespace pellar::core::algorithms::py::decisiontree {

// The trampolines of the EDA trees: a Python subclass may replace any operation; growth then
// calls its version and makes its children through its own class.

#define PELLAR_EDA_HOOK(convert, pyname, call, ...)                               \
  nanobind::detail::ticket nb_ticket(this->nb_trampoline.table(), pyname, false); \
  if (nb_ticket.key.is_valid()) {                                                 \
    return convert(this->nb_trampoline.base().attr(nb_ticket.key)(__VA_ARGS__));  \
  }                                                                               \
  return Tree::call(__VA_ARGS__)

namespace eda_convert {
inline bool to_bool(const nb::object& value) { return common::py::truth(value); }
// Goes through Python's float(), so an override may answer an int or a NumPy scalar.
inline double to_double(const nb::object& value) { return nb::cast<double>(nb::float_(value)); }
inline nb::object to_object(nb::object value) { return value; }
// Strict, unlike the text and number conversions: an answer that is not a dict raises instead of
// being converted.
inline nb::dict to_dict(const nb::object& value) { return nb::cast<nb::dict>(value); }
// Goes through Python's str(), so an override that answers None gives the text "None", not an
// error.
inline std::string to_text(const nb::object& value) { return nb::cast<std::string>(nb::str(value)); }
}  // namespace eda_convert

template <class Tree>
class PyEdaTree : public Tree {
 public:
  PELLAR_HEAP_TRAMPOLINE(Tree, 20);

  bool is_categorical(nb::handle column) override {
    PELLAR_EDA_HOOK(eda_convert::to_bool, "is_categorical", is_categorical, column);
  }
  bool is_continuous(nb::handle column) override {
    PELLAR_EDA_HOOK(eda_convert::to_bool, "is_continuous", is_continuous, column);
  }
  // The Python name belongs to the pair-returning method; the C++ `calculate_score` unpacks this
  // pair and stores its p-value.
  nb::object score_pair() override { PELLAR_EDA_HOOK(eda_convert::to_object, "calculate_score", score_pair); }
  nb::object find_best_split() override { PELLAR_EDA_HOOK(eda_convert::to_object, "find_best_split", find_best_split); }
  bool is_valid_segment() override { PELLAR_EDA_HOOK(eda_convert::to_bool, "is_valid_segment", is_valid_segment); }
  bool isleaf() override { PELLAR_EDA_HOOK(eda_convert::to_bool, "isleaf", isleaf); }
  bool stop_split() override { PELLAR_EDA_HOOK(eda_convert::to_bool, "stop_split", stop_split); }
  // An override of `get_segments` receives `simplify` as a positional argument.
  nb::dict segments(bool simplify) override {
    PELLAR_EDA_HOOK(eda_convert::to_dict, "get_segments", segments, simplify);
  }
  std::string simplify_segment_name(const std::string& name) override {
    PELLAR_EDA_HOOK(eda_convert::to_text, "simplify_segment_name", simplify_segment_name, name);
  }
  bool python_overrides(const char* name) const override {
    nanobind::detail::ticket nb_ticket(this->nb_trampoline.table(), name, false);
    return nb_ticket.key.is_valid();
  }
};

template <class Tree>
class PyPellarEdaTree : public PyEdaTree<Tree> {
 public:
  using PyEdaTree<Tree>::PyEdaTree;

  double score_split_categorical(nb::handle split_value, std::int64_t split_col_idx) override {
    PELLAR_EDA_HOOK(eda_convert::to_double, "score_split_categorical", score_split_categorical, split_value,
                    split_col_idx);
  }
  double score_split_continuous(nb::handle split_value, std::int64_t split_col_idx) override {
    PELLAR_EDA_HOOK(eda_convert::to_double, "score_split_continuous", score_split_continuous, split_value,
                    split_col_idx);
  }
  nb::object score_segment(nb::handle segment) override {
    PELLAR_EDA_HOOK(eda_convert::to_object, "score_segment", score_segment, segment);
  }
};

// Not a template, so it has to name `Tree` itself: the hook macro falls back on `Tree::`, and a
// base's template parameter is not visible here.
class PyConcreteEdaTree : public PyPellarEdaTree<PellarEdaTree> {
 public:
  using PyPellarEdaTree<PellarEdaTree>::PyPellarEdaTree;
  using Tree = PellarEdaTree;

  // The Python name starts with an underscore and the C++ one does not; an override is found by
  // the Python name only.
  nb::object score_masked_segment(nb::handle masked_segment) override {
    PELLAR_EDA_HOOK(eda_convert::to_object, "_score_masked_segment", score_masked_segment, masked_segment);
  }
};

}  // namespace pellar::core::algorithms::py::decisiontree
