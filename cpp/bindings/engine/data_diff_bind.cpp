/*
 * Exposes the data comparison behind root cause analysis to Python, in layers. DataDifferential
 * computes metrics of a frame and child-to-parent differences, the chain classes apply such
 * comparisons along the steps of a chain, and DetailedComparisonLogic turns the raw chain results
 * into decisions. Free helper functions gather chains and extract parts of the raw results. All of
 * it is defined directly on engine.rca.data_diff, and engine.rca has to exist beforehand.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/rca/data_diff/py/chain_differential.hpp"
#include "engine/rca/data_diff/py/data_differential.hpp"
#include "engine/rca/data_diff/py/detailed_comparison_logic.hpp"
#include "engine/rca/data_diff/py/helpers_differential.hpp"

namespace pellar::bindings::engine_data_diff_bind {
namespace {

using namespace engine::rca::data_diff::py;
using common::py::gc_slots;

constexpr const char* kPackage = "pellar_navlet.engine.rca.data_diff";

// Only static functions are bound and no constructor, so the class acts as a namespace in Python.
// Functions comparing two frames take the child first and the parent second; both are plain
// frames, so swapped positional arguments go unnoticed and reverse the comparison. exclude_col
// defaults to None, while the label and target columns default to "target".
void bind_data_differential(nb::module_& m) {
  using D = DataDifferential;
  nb::class_<D> cls(m, "DataDifferential",
                    "Raw metrics of one frame and the differences between a child and its parent.");
  cls.def_static("calc_moments", &D::calc_moments, "df"_a, "exclude_col"_a.none() = nb::none())
      .def_static("diff_moments", &D::diff_moments, "df_child"_a, "df_parent"_a, "exclude_col"_a.none() = nb::none())
      .def_static("calc_mi", &D::calc_mi, "df"_a, "label_col"_a = "target", "discrete_features"_a = "auto")
      .def_static("diff_mi", &D::diff_mi, "df_child"_a, "df_parent"_a, "label_col"_a = "target")
      .def_static("calc_corr_matrix", &D::calc_corr_matrix, "df"_a, "exclude_col"_a.none() = nb::none())
      .def_static("diff_corr_matrix", &D::diff_corr_matrix, "df_child"_a, "df_parent"_a,
                  "exclude_col"_a.none() = nb::none())
      .def_static("calc_corr_det_val", &D::calc_corr_det_val, "df"_a, "exclude_col"_a.none() = nb::none())
      .def_static("diff_corr_det", &D::diff_corr_det, "df_child"_a, "df_parent"_a, "exclude_col"_a.none() = nb::none())
      .def_static("compute_corr_avg_distance", &D::compute_corr_avg_distance, "df_child"_a, "df_parent"_a,
                  "exclude_col"_a.none() = nb::none())
      .def_static("calc_corr_avg_distance", &D::calc_corr_avg_distance, "df_child"_a, "df_parent"_a,
                  "exclude_col"_a.none() = nb::none())
      .def_static("diff_corr_avg_distance", &D::diff_corr_avg_distance, "df_child"_a, "df_parent"_a,
                  "exclude_col"_a.none() = nb::none())
      .def_static("diff_cv", &D::diff_cv, "df_child"_a, "df_parent"_a, "exclude_col"_a.none() = nb::none(),
                  "alpha"_a = 0.1)
      .def_static("diff_target_corr_fisher", &D::diff_target_corr_fisher, "df_child"_a, "df_parent"_a,
                  "target"_a = "target");
  set_public_module(cls, "pellar_navlet.engine.rca.data_diff.data_differential");
}

void bind_chain_differential(nb::module_& m) {
  // Passed on as the public module path, although both classes become attributes of m, the
  // data_diff package itself.
  constexpr const char* kModule = "pellar_navlet.engine.rca.data_diff.chain_differential";
  nb::class_<SingleChainDifferential> single(m, "SingleChainDifferential", "The comparison of one chain's steps.");
  // The per-step function requires metrics and defaults target_name to "target"; the full analysis
  // accepts None for both and defaults to it.
  single
      .def_static("_compute_for_parent_child", &SingleChainDifferential::_compute_for_parent_child, "child_df"_a,
                  "parent_df"_a, "metrics"_a, "exclude_col"_a.none() = nb::none(), "target_name"_a = "target")
      .def_static("run_full_chain_analysis", &SingleChainDifferential::run_full_chain_analysis, "chain"_a,
                  "metrics"_a.none() = nb::none(), "exclude_col"_a.none() = nb::none(),
                  "target_name"_a.none() = nb::none());
  set_public_module(single, kModule);

  nb::class_<ChainDifferential> chains(m, "ChainDifferential", nb::type_slots(gc_slots<ChainDifferential>),
                                       "The comparison of the four chains of one model.");
  // The four chains come in as nb::handle, which holds no reference of its own, and differ by
  // position alone: validation before training, dataset before labs. Naming them at the call
  // avoids a mix-up. run_full_chain_analysis has no target_name argument, unlike the single-chain
  // version; here target_name is a field. model is optional, and its setter is marked to take None
  // as well.
  chains
      .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle, nb::object>(), "validation_dataset_chain"_a,
           "validation_labs_chain"_a, "training_dataset_chain"_a, "training_labs_chain"_a,
           "model"_a.none() = nb::none())
      .def("run_full_chain_analysis", &ChainDifferential::run_full_chain_analysis, "metrics"_a.none() = nb::none(),
           "exclude_col"_a.none() = nb::none())
      .def_rw("validation_dataset_chain", &ChainDifferential::validation_dataset_chain)
      .def_rw("validation_labs_chain", &ChainDifferential::validation_labs_chain)
      .def_rw("training_dataset_chain", &ChainDifferential::training_dataset_chain)
      .def_rw("training_labs_chain", &ChainDifferential::training_labs_chain)
      .def_rw("model", &ChainDifferential::model, nb::arg("value").none())
      .def_rw("target_name", &ChainDifferential::target_name);
  set_public_module(chains, kModule);
}

void bind_detailed_comparison(nb::module_& m) {
  using L = DetailedComparisonLogic;
  // Keeps chain_results as a writable Python object, so the type needs garbage-collection slots
  // like ChainDifferential.
  nb::class_<L> cls(m, "DetailedComparisonLogic", nb::type_slots(gc_slots<L>),
                    "Decisions per chain, step and metric from the raw results of a chain analysis.");
  // Thresholds for the evaluators have to be given on a direct call; make_decisions supplies
  // defaults, 0.1 for moments and correlation and 0.05 for mutual information and target
  // correlation. exclude_col defaults to "target" here but to None in DataDifferential, so leaving
  // it out means different things in the two classes.
  cls.def(nb::init<nb::object>(), "chain_results"_a)
      .def_rw("chain_results", &L::chain_results)
      .def(
          "diff_moments_significance",
          [](const L&, nb::handle child, nb::handle parent, nb::handle exclude, double alpha) {
            // The lambdas ignore their instance and forward to static C++ functions. Python
            // callers therefore need an object to call them on, yet the result depends on the
            // arguments and not on chain_results.
            return L::diff_moments_significance(child, parent, exclude, alpha);
          },
          "df_child"_a.none(), "df_parent"_a.none(), "exclude_col"_a.none() = "target", "alpha"_a = 0.1)
      .def(
          "evaluate_moments", [](const L&, nb::handle table) { return L::evaluate_moments(table); }, "diff_df"_a)
      .def(
          "evaluate_mi", [](const L&, nb::handle diff, double threshold) { return L::evaluate_mi(diff, threshold); },
          "diff_series"_a, "threshold"_a)
      .def(
          "evaluate_corr",
          [](const L&, nb::handle diff, double threshold) { return L::evaluate_corr(diff, threshold); }, "diff_df"_a,
          "threshold"_a)
      .def(
          "evaluate_cv", [](const L&, nb::handle table) { return L::evaluate_cv(table); }, "cv_df"_a)
      .def(
          "evaluate_target_corr",
          [](const L&, nb::handle table, double threshold) { return L::evaluate_target_corr(table, threshold); },
          "df"_a, "threshold"_a)
      .def("make_decisions", &L::make_decisions, "moments_threshold"_a = 0.1, "corr_threshold"_a = 0.1,
           "mi_threshold"_a = 0.05, "target_corr_threshold"_a = 0.05, "exclude_col"_a.none() = "target");
  set_public_module(cls, "pellar_navlet.engine.rca.data_diff.detailed_comparison_logic");
}

void bind_helpers(nb::module_& m) {
  // final_state may be None, so a missing state passes the argument check and is left to the
  // function; the other helpers refuse None.
  m.def("gather_parent_chain", &gather_parent_chain, "final_state"_a.none());
  m.def("get_model_chains", &get_model_chains, "res"_a);
  m.def("extract_cv_significance", &extract_cv_significance, "raw_results"_a);
  m.def("print_moments_significance", &print_moments_significance, "significance_dict"_a);
  m.def("extract_target_corr_info", &extract_target_corr_info, "raw_results"_a);
}

}  // namespace

void bind_engine_data_diff(nb::module_& engine) {
  // Fetches the existing rca module instead of creating one, so the binder that adds rca to engine
  // has to run first; otherwise the attribute lookup raises. borrow adds a reference of its own to
  // the module.
  nb::module_ rca = nb::borrow<nb::module_>(engine.attr("rca"));
  nb::module_ data_diff = def_submodule(rca, "data_diff");
  data_diff.attr("__doc__") = kPackage;
  // The four binders share one module, so a name defined by one must not be reused by another.
  bind_data_differential(data_diff);
  bind_chain_differential(data_diff);
  bind_detailed_comparison(data_diff);
  bind_helpers(data_diff);
}

}  // namespace pellar::bindings::engine_data_diff_bind
