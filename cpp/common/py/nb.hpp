#pragma once

// The nanobind headers that the Python-facing layer uses, in one place.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

namespace pellar {
namespace nb = nanobind;
}  // namespace pellar
