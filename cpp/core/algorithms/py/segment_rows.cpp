/*
 * Keeps a segment's rows in packed or array form, converting on demand, and passes them through
 * Python inside a capsule. At least one form has to be present at any time, since each is rebuilt
 * from the other.
 */
#include "core/algorithms/py/segment_rows.hpp"

#include <span>
#include <utility>

#include "core/algorithms/py/tree_arrays.hpp"

namespace pellar::core::algorithms::py {

namespace {

constexpr const char* kCapsuleName = "pellar.segment_rows";

using Held = std::shared_ptr<const SegmentRows>;

void release_capsule(PyObject* capsule) noexcept {
  delete static_cast<Held*>(PyCapsule_GetPointer(capsule, kCapsuleName));
}

}  // namespace

const PackedRows& SegmentRows::rows() const {
  if (!rows_) {
    nb::bytes flags(array_.attr("tobytes")());
    rows_ = PackedRows::from_flags(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(flags.c_str()), flags.size()));
  }
  return *rows_;
}

nb::object SegmentRows::array() const {
  if (!array_.is_valid()) {
    // The array is made before the packed rows are dropped, so a throw here loses nothing. The
    // drop ends any reference rows() gave out earlier.
    array_ = bool_array(*rows_);
    rows_.reset();
  }
  return array_;
}

nb::object rows_capsule(std::shared_ptr<const SegmentRows> rows) {
  auto held = std::make_unique<Held>(std::move(rows));
  PyObject* capsule = PyCapsule_New(held.get(), kCapsuleName, &release_capsule);
  if (capsule == nullptr) throw nb::python_error();
  // Ownership passes to the capsule only once it exists; until then `held` frees the share on
  // failure.
  held.release();
  return nb::steal(capsule);
}

std::shared_ptr<const SegmentRows> capsule_rows(nb::handle object) {
  if (!object.is_valid() || !PyCapsule_IsValid(object.ptr(), kCapsuleName)) return nullptr;
  return *static_cast<Held*>(PyCapsule_GetPointer(object.ptr(), kCapsuleName));
}

}  // namespace pellar::core::algorithms::py
