/*
 * Takes a mask as packed rows or as any other object, and unpacks the rows only when read.
 */
#include "core/issues/py/segment_mask.hpp"

namespace pellar::core::issues::py {

SegmentMask::SegmentMask(nb::handle value) {
  rows_ = algorithms::py::capsule_rows(value);
  if (!rows_) value_ = nb::borrow(value);
}

nb::object SegmentMask::value() const {
  if (!value_.is_valid()) value_ = rows_ ? rows_->array() : nb::none();
  return value_;
}

}  // namespace pellar::core::issues::py
