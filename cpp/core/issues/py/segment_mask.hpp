#pragma once

#include <cstdint>
#include <memory>

#include "common/py/nb.hpp"
#include "core/algorithms/py/segment_rows.hpp"

namespace pellar::core::issues::py {

// The `mask` of a segment record: the object a caller gave, or the packed rows of a tree's
// segment, whose boolean array is made on the first read and kept, so that every read answers
// the same array (the one the other records of the same rows answer too).
class SegmentMask {
 public:
  SegmentMask() = default;
  /// The mask `value` stands for: the rows a capsule of packed rows carries stay packed,
  /// any other object is held as given.
  explicit SegmentMask(nb::handle value);

  /// The mask as users read it (None when nothing was given).
  nb::object value() const;
  /// The packed rows, or null for a mask given as an object.
  const algorithms::py::SegmentRows* packed() const { return rows_.get(); }

  /// The one reference held, for the collector: the object given, or the array once made.
  PyObject* ptr() const { return value_.ptr(); }
  void reset() {
    value_.reset();
    rows_.reset();
  }

 private:
  mutable nb::object value_;
  std::shared_ptr<const algorithms::py::SegmentRows> rows_;
};

}  // namespace pellar::core::issues::py

namespace nanobind::detail {

// A record's mask crosses to Python as the object it stands for, and any object given becomes one.
template <>
struct type_caster<pellar::core::issues::py::SegmentMask> {
  NB_TYPE_CASTER(pellar::core::issues::py::SegmentMask, const_name("object"))

  bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
    value = Value(src);
    return true;
  }

  static handle from_cpp(const Value& mask, rv_policy, cleanup_list*) noexcept {
    try {
      return mask.value().release();
    } catch (python_error& error) {
      error.restore();
    } catch (const std::exception& error) {
      PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return handle();
  }
};

}  // namespace nanobind::detail
