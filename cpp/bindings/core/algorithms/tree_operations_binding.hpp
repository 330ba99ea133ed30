#pragma once

#include <string>

#include "bindings/nb_common.hpp"

namespace pellar::bindings {

// Declarations of the operations both segment-tree families (over frames and over
// datasets) share. Each bound method runs that class's own body, as `Class.method(self,
// ...)` does in Python; native code calls the operations virtually, so overrides are still
// the ones used. A class binds the groups it defines in its own dictionary.

/// `is_split_feature`, `stop_split`, `get_real_name`, `is_node_segment_valid`, `exceeds_threshold`.
template <class Tree, class Cls>
void bind_node_rules(Cls& cls) {
  using namespace nb::literals;
  cls.def(
         "is_split_feature", [](Tree& t, const std::string& c) { return t.Tree::is_split_feature(c); }, "acolumn"_a)
      .def(
          "stop_split", [](Tree& t, nb::handle n) { return t.Tree::stop_split(n); }, "anode"_a)
      .def(
          "get_real_name", [](Tree& t, const std::string& f, nb::handle v) { return t.Tree::get_real_name(f, v); },
          "afeature"_a, "avalue"_a.none())
      .def(
          "is_node_segment_valid", [](Tree& t, nb::handle n) { return t.Tree::is_node_segment_valid(n); }, "anode"_a)
      .def("exceeds_threshold", [](Tree& t, nb::handle n) { return t.Tree::exceeds_threshold(n); }, "anode"_a);
}

/// `score_split_categorical` and `score_split_continuous`.
template <class Tree, class Cls>
void bind_split_scoring(Cls& cls) {
  using namespace nb::literals;
  cls.def(
         "score_split_categorical",
         [](Tree& t, nb::handle n, nb::handle v, const std::string& f) {
           return t.Tree::score_split_categorical(n, v, f);
         },
         "anode"_a, "split_value"_a.none(), "split_feature"_a)
      .def(
          "score_split_continuous",
          [](Tree& t, nb::handle n, nb::handle v, const std::string& f) {
            return t.Tree::score_split_continuous(n, v, f);
          },
          "anode"_a, "split_value"_a.none(), "split_feature"_a);
}

/// `calculate_score` and `find_best_split`.
template <class Tree, class Cls>
void bind_node_search(Cls& cls) {
  using namespace nb::literals;
  cls.def(
         "calculate_score", [](Tree& t, nb::handle n) { return t.Tree::calculate_score(n); }, "anode"_a)
      .def("find_best_split", [](Tree& t, nb::handle n) { return t.Tree::find_best_split(n); }, "anode"_a);
}

/// `score_split` of the dataset trees: (anode, split_value, split_feature, split_symbol).
template <class Tree, class Cls>
void bind_dataset_score_split(Cls& cls) {
  using namespace nb::literals;
  cls.def(
      "score_split",
      [](Tree& t, nb::handle n, nb::handle v, const std::string& f, const std::string& s) {
        return t.Tree::score_split(n, v, f, s);
      },
      "anode"_a, "split_value"_a.none(), "split_feature"_a, "split_symbol"_a);
}

/// `score_split` of the trees over frames: (anode, split_feature, split_function, split_value, split_symbol).
template <class Tree, class Cls>
void bind_frame_score_split(Cls& cls) {
  using namespace nb::literals;
  cls.def(
      "score_split",
      [](Tree& t, nb::handle n, const std::string& f, nb::handle fn, nb::handle v, const std::string& s) {
        return t.Tree::score_split(n, f, fn, v, s);
      },
      "anode"_a, "split_feature"_a, "split_function"_a, "split_value"_a.none(), "split_symbol"_a);
}

/// `simplify_segment_name`, `get_segments`, `get_all_segments` and `as_dot` of a base tree.
template <class Tree, class Cls>
void bind_segment_listing(Cls& cls) {
  using namespace nb::literals;
  cls.def(
         "simplify_segment_name", [](Tree& t, const std::string& s) { return t.Tree::simplify_segment_name(s); },
         "asegment_name"_a)
      .def(
          "get_segments", [](Tree& t, bool simplify) { return t.Tree::get_segments(simplify); }, "simplify"_a = true)
      .def(
          "get_all_segments",
          [](Tree& t, bool simplify, bool below) { return t.Tree::get_all_segments(simplify, below); },
          "simplify"_a = true, "include_segments_below_min"_a = false)
      .def("as_dot", [](Tree& t) { return t.Tree::as_dot(); });
}

/// What the configured trees of both families define alike: the display form of names
/// (which ignores `quote_cat`), `has_valid_children`, and their shared settings.
template <class Tree, class Cls>
void bind_configured_members(Cls& cls) {
  using namespace nb::literals;
  cls.def(
         "simplify_segment_name",
         [](Tree& t, const std::string& name, bool) { return t.Tree::simplify_segment_name(name); }, "asegment_name"_a,
         "quote_cat"_a = false)
      .def(
          "has_valid_children", [](Tree& t, nb::handle n) { return t.Tree::has_valid_children(n); }, "anode"_a)
      .def_rw("config", &Tree::config)
      .def_rw("maximize", &Tree::maximize)
      .def_rw("find_most_granular", &Tree::find_most_granular)
      .def_rw("threshold", &Tree::threshold)
      .def_rw("num_dtypes", &Tree::num_dtypes)
      .def_rw("and_splitter", &Tree::and_splitter)
      .def_rw("whitespace_splitter", &Tree::whitespace_splitter);
}

}  // namespace pellar::bindings
