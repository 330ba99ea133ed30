# Precompiled headers. Every Python-facing unit (the py/ folders and the bindings) parses
# nanobind's headers and the same handful of standard ones, and every GoogleTest unit
# parses GoogleTest's: compiled once per target, they cost a unit a fraction of what they
# did. Only headers from outside the project go here, so that a change to the project's
# own headers rebuilds just the units that include them.
#
# ccache serves a unit built on a precompiled header only under the sloppiness that the
# launcher sets (cmake/compiler_launcher.cmake) and, for GCC, with -fpch-preprocess.
# PELLAR_PRECOMPILED_HEADERS=OFF builds every unit from the headers' text.
option(PELLAR_PRECOMPILED_HEADERS "Compile the shared third-party headers once per target" ON)

set(pellar_pch_standard
  <algorithm> <array> <cmath> <cstdint> <exception> <functional> <limits> <memory> <optional>
  <span> <string> <string_view> <unordered_map> <utility> <vector>)

function(pellar_pch_common target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# A target whose units use nanobind.
function(pellar_python_pch target)
  if(NOT PELLAR_PRECOMPILED_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <nanobind/nanobind.h> <nanobind/stl/string.h> <nanobind/stl/string_view.h> <nanobind/ndarray.h>
    ${pellar_pch_standard})
  pellar_pch_common(${target})
endfunction()

# A GoogleTest executable.
function(pellar_test_pch target)
  if(NOT PELLAR_PRECOMPILED_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> ${pellar_pch_standard})
  pellar_pch_common(${target})
endfunction()

# Units that compile from the headers' text instead. GCC 12 reports -Warray-bounds inside
# libstdc++'s std::string copy (inlined into these units' own code) when the string header
# comes from a precompiled header, and not when the same unit reads the header's text. Paths
# are relative to the calling folder; the target is the one whose precompiled header the
# units would use.
function(pellar_without_pch target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
