#include "spark/plans/collected_rows.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace pellar::spark::plans {

double Cell::as_double() const {
  switch (kind) {
    case Kind::kBool:
    case Kind::kInt:
      return static_cast<double>(integer);
    case Kind::kDouble:
      return number;
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

std::int64_t Cell::as_int(std::int64_t missing) const {
  switch (kind) {
    case Kind::kBool:
    case Kind::kInt:
      return integer;
    case Kind::kDouble:
      return std::isfinite(number) ? static_cast<std::int64_t>(number) : missing;
    default:
      return missing;
  }
}

Cell Cell::null() { return {}; }

Cell Cell::whole(std::int64_t value) {
  Cell out;
  out.kind = Kind::kInt;
  out.integer = value;
  return out;
}

Cell Cell::real(double value) {
  Cell out;
  out.kind = Kind::kDouble;
  out.number = value;
  return out;
}

Cell Cell::listed(std::vector<Cell> values) {
  Cell out;
  out.kind = Kind::kList;
  out.items = std::move(values);
  return out;
}

const Cell& cell_at(const Row& row, std::size_t at) {
  static const Cell kNothing;
  return at < row.size() ? row[at] : kNothing;
}

}  // namespace pellar::spark::plans
