#include "engine/anomaly_detection/core/mining_table.hpp"

#include <cmath>
#include <limits>

namespace pellar::engine::anomaly_detection::core {

void set_bounds(MiningColumn& column) {
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (double value : column.values) {
    if (std::isnan(value)) continue;
    if (value < low) low = value;
    if (value > high) high = value;
  }
  if (low > high) low = high = 0.0;
  column.min_val = low;
  column.max_val = high;
}

}  // namespace pellar::engine::anomaly_detection::core
