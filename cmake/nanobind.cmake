# nanobind, used from a copy in the build tree. Every binding unit compiles nanobind's
# headers, and an isolated `pip install` takes nanobind from a build environment that pip
# makes afresh in a random temporary folder: compile commands naming that folder would
# differ on every install, and ccache would serve none of them. From the copy, every
# build names nanobind by the same path relative to its build folder, so with
# CCACHE_BASEDIR at the source tree an install reuses what the last build compiled.
# Files are rewritten only when their text changes, so ninja keeps what is up to date.

execute_process(
  COMMAND "${Python_EXECUTABLE}" -m nanobind --cmake_dir
  OUTPUT_VARIABLE pellar_nanobind_cmake_dir
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE pellar_nanobind_status)
if(NOT pellar_nanobind_status EQUAL 0 OR NOT EXISTS "${pellar_nanobind_cmake_dir}/nanobind-config.cmake")
  message(FATAL_ERROR "nanobind is not importable by ${Python_EXECUTABLE}: install the build requirements "
                      "(requirements/build.txt), or build with `pip install .`, which installs them.")
endif()
cmake_path(GET pellar_nanobind_cmake_dir PARENT_PATH pellar_nanobind_source)

set(pellar_nanobind_copy "${CMAKE_BINARY_DIR}/nanobind")
file(GLOB_RECURSE pellar_nanobind_wanted RELATIVE "${pellar_nanobind_source}" "${pellar_nanobind_source}/*")
list(FILTER pellar_nanobind_wanted EXCLUDE REGEX "(^|/)__pycache__/")
file(GLOB_RECURSE pellar_nanobind_present RELATIVE "${pellar_nanobind_copy}" "${pellar_nanobind_copy}/*")
foreach(name IN LISTS pellar_nanobind_present)
  if(NOT name IN_LIST pellar_nanobind_wanted)
    file(REMOVE "${pellar_nanobind_copy}/${name}")
  endif()
endforeach()
foreach(name IN LISTS pellar_nanobind_wanted)
  cmake_path(GET name PARENT_PATH folder)
  file(MAKE_DIRECTORY "${pellar_nanobind_copy}/${folder}")
  file(COPY_FILE "${pellar_nanobind_source}/${name}" "${pellar_nanobind_copy}/${name}" ONLY_IF_DIFFERENT)
endforeach()

set(nanobind_DIR "${pellar_nanobind_copy}/cmake" CACHE PATH "nanobind's copy in the build tree" FORCE)
find_package(nanobind CONFIG REQUIRED)
