/*
 * Keeps one process-wide table of backend callbacks; installing replaces the whole table, and
 * unset callbacks are null.
 */
#include "core/algorithms/py/split_statistics.hpp"

namespace pellar::core::algorithms::py {

namespace {
SplitStatistics g_statistics;
}  // namespace

void set_split_statistics(SplitStatistics statistics) { g_statistics = statistics; }

const SplitStatistics& split_statistics() { return g_statistics; }

}  // namespace pellar::core::algorithms::py
