#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/pcg64.hpp"
#include "engine/anomaly_detection/detectors/forest_predictor.hpp"

namespace pellar::engine::anomaly_detection::detectors {

// The candidate settings the rules optimiser scores: drawn parameter values beside the
// row and column counts each candidate would mine on.

struct CandidateGrid {
  std::vector<std::vector<double>> parameters;  // per bound, one value per candidate
  std::vector<double> num_samples;              // row fraction x rows
  std::vector<double> num_features;             // column fraction x columns
};

/// Whether the parameter takes whole numbers ("lam" and "mu").
bool is_whole_parameter(const std::string& name);

/// `count` candidates drawn from `generator`, all at one pair of fractions.
CandidateGrid pair_grid(common::Pcg64& generator, const std::vector<ParameterBound>& bounds, std::int64_t rows,
                        std::int64_t columns, double row_fraction, double column_fraction, std::int64_t count);

/// One block of `per_pair` candidates per (row, column) pair of `fractions`, rows outer; every
/// block holds the same draws (a fresh generator from `seed`), only the two counts differ.
CandidateGrid pairs_grid(const std::vector<ParameterBound>& bounds, std::uint64_t seed, std::int64_t rows,
                         std::int64_t columns, const std::vector<double>& fractions, std::int64_t per_pair);

/// 1.0, 0.9, ..., down `count` steps of a tenth.
std::vector<double> descending_fractions(int count);

/// The position of the smallest predicted value that is a number (the first on a tie), or -1.
std::int64_t fastest_predicted(const std::vector<double>& predicted);

/// The columns of the optimiser's run history, in order: the eight features (the mining
/// settings and the mined table's size), then the two targets (the run's seconds and its
/// number of expectations).
const std::vector<std::string>& history_columns();

/// The positions, in order, of the columns a regressor trains on: those of `columns` (no
/// name: a label that is no text) that are history features, but for the names in `dropped`.
std::vector<std::size_t> training_columns(const std::vector<std::optional<std::string>>& columns,
                                          const std::vector<std::string>& dropped);

}  // namespace pellar::engine::anomaly_detection::detectors
