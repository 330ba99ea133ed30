#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::rca::data_diff::py {

/// The module path whose logger carries the moments significance report.
inline constexpr const char* kHelpersModule = "pellar_navlet.engine.rca.data_diff.helpers_differential";

/// The state and its ancestors through one parent each, the final state first. The parent
/// followed is the one recorded on the earliest line (then by name and id), and the walk
/// stops before a state it has passed.
nb::list gather_parent_chain(nb::handle final_state);
/// (model, validation dataset chain, validation labels chain, training dataset chain,
/// training labels chain) of the model state recorded last.
nb::tuple get_model_chains(nb::handle res);
/// One row per chain, step and feature of the "cv" tables of raw results.
nb::object extract_cv_significance(nb::handle raw_results);
/// Writes each moments significance table of chain -> step -> table to the log.
void print_moments_significance(nb::handle significance_dict);
/// One row per chain, step and feature of the "target_corr" tables of raw results.
nb::object extract_target_corr_info(nb::handle raw_results);

}  // namespace pellar::engine::rca::data_diff::py
