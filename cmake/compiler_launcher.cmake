# ccache, when present. CMake reads the launcher only at the first configure, so it is
# set here rather than in the environment. The Python-facing and test units are built on
# precompiled headers (cmake/precompiled_headers.cmake), made in the same build and so newer
# than the units' other inputs: ccache caches such a unit only with this sloppiness.
if(NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        "${CMAKE_COMMAND}" -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        "${CCACHE_PROGRAM}")
  endif()
endif()
