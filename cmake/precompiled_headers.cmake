# Precompiled headers. Every unit parses the same handful of standard headers, every
# Python-facing unit (the py/ folders and the bindings) nanobind's too, and every GoogleTest
# unit GoogleTest's: compiled once per target, they cost a unit a fraction of what they did
# (the standard headers alone take a unit about 0.7 s of the compiler's time to read, their
# precompiled form about 0.1 s). Only headers from outside the project go here, so that a
# change to the project's own headers rebuilds just the units that include them. A
# precompiled header changes what the compiler reads, not the code: the functions compiled
# are the same, but for the order in which GCC lays out some string and JSON code of a few
# units.
#
# Targets compiled with the same options share one precompiled header (pellar_shared_pch):
# it is built once, not once per target. Targets whose code generation options differ (the
# data-testing library's -ffp-contract=off, the binders' -O1) each build their own: GCC
# checks only some of those options when it reads a precompiled header.
#
# ccache serves a unit built on a precompiled header only under the sloppiness that the
# launcher sets (cmake/compiler_launcher.cmake) and, for GCC, with -fpch-preprocess.
# PELLAR_PRECOMPILED_HEADERS=OFF builds every unit from the headers' text.
option(PELLAR_PRECOMPILED_HEADERS "Compile the shared third-party headers once per target" ON)

set(pellar_pch_standard
  <algorithm> <array> <cmath> <cstdint> <exception> <functional> <limits> <memory> <optional>
  <span> <string> <string_view> <unordered_map> <utility> <vector>)

# The precompiled header of a target: target_precompile_headers' arguments after the target.
function(pellar_pch target)
  if(NOT PELLAR_PRECOMPILED_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# A native library: the standard headers, and further headers (ARGN) that many of its units
# include.
function(pellar_native_pch target)
  pellar_pch(${target} PRIVATE ${ARGN} ${pellar_pch_standard})
endfunction()

# A target whose units use nanobind. Further headers (ARGN) are those that all of the
# target's units include. The Python-facing units also read these standard headers more
# often than not (a unit that does not pays a little more to load the header than it would
# to read them).
set(pellar_pch_python_standard <map> <mutex> <set> <sstream> <stdexcept> <tuple> <variant>)
function(pellar_python_pch target)
  pellar_pch(${target} PRIVATE
    <nanobind/nanobind.h> <nanobind/ndarray.h>
    ${ARGN} ${pellar_pch_standard} ${pellar_pch_python_standard})
endfunction()

# A GoogleTest executable.
function(pellar_test_pch target)
  pellar_pch(${target} PRIVATE <gtest/gtest.h> ${pellar_pch_standard})
endfunction()

# A target compiled with the same options as `owner` uses the precompiled header of `owner`.
function(pellar_shared_pch target owner)
  pellar_pch(${target} REUSE_FROM ${owner})
endfunction()

# Units that compile from the headers' text instead. GCC 12 reports -Warray-bounds inside
# libstdc++'s std::string copy (inlined into these units' own code) when the string header
# comes from a precompiled header, and not when the same unit reads the header's text. Paths
# are relative to the calling folder; the target is the one whose precompiled header the
# units would use.
function(pellar_without_pch target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                              SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
