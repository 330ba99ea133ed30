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
# calling folder): -O2. The targets' precompiled headers are made for -O1, so these units
# leave their target for pellar_py_rows (cpp/CMakeLists.txt), compiled at -O2 on a
# precompiled header and in batches of its own, whose objects the module links beside its
# target's.
function(pellar_edge_row_units target)
  get_target_property(folder ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(moved "")
  foreach(file IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE path)
    list(APPEND moved "${path}")
  endforeach()
  set(kept "")
  set(found "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE path)
    if(path IN_LIST moved)
      list(APPEND found "${path}")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()
  foreach(path IN LISTS moved)
    if(NOT path IN_LIST found)
      message(FATAL_ERROR "pellar_edge_row_units: ${path} is not a source of ${target}")
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES "${kept}")
  target_sources(pellar_py_rows PRIVATE ${moved})
endfunction()
