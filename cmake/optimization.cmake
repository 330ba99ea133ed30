# Optimization levels. The native libraries, where the computing happens, are compiled at -O2
# (CMAKE_CXX_FLAGS_RELEASE); the binders at -O1 (cpp/bindings/CMakeLists.txt). The units of
# the py/ folders convert values at the boundary and call the native libraries and the interpreter: compiled at -O1 they
# run as fast as at -O2 (the time goes into the calls they make), and take about three quarters
# of the compiler's time. The few py/ units whose own loops run once per row, cell or traced event
# keep -O2 (pellar_edge_row_units).

# A target of py/ units.
function(pellar_edge_optimization target)
  target_compile_options(${target} PRIVATE -O1)
endfunction()

# Units of a py/ target that loop over rows, cells or traced events (paths relative to the
# calling folder): -O2, from the headers' text, since the target's precompiled header was made
# for -O1, and each on its own in a unity build.
function(pellar_edge_row_units target)
  set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -O2)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                              SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
