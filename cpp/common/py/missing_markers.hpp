#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

// The one rule for whether a Python cell is missing, as pandas' and NumPy's columns hand
// cells out: None, a float NaN (NumPy's float64 included), pandas.NA and NaT, and a NumPy
// floating, datetime64 or timedelta64 scalar that is NaN or NaT. Texts, integers and every
// other object are present. The markers and NumPy's scalar types are looked up once, when
// one is made: make one per column or call, not per cell.
class MissingMarkers {
 public:
  MissingMarkers();

  /// Whether `value` is a missing cell.
  bool is_missing(nb::handle value) const;

 private:
  nb::object na_;
  nb::object nat_;
  nb::object numpy_floating_;
  nb::object numpy_datetime_;
  nb::object numpy_timedelta_;
};

}  // namespace pellar::common::py
