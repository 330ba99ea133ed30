# Unity builds. Compiled on its own, every unit parses its precompiled header and instantiates
# the same templates again (GoogleTest's registration and assertions, for a test unit most of
# its compiler's time); compiled in batches, a target pays that once a batch. A batch is one
# unit to the compiler, so the names its files keep to themselves (an anonymous namespace's
# `kNaN`, a `Case` struct) must not meet: no two files share a batch where one keeps a name
# to itself that the other writes where it would see it (cmake/unity_groups.py reads the
# files at configure time). A file that cannot share (one built without the precompiled
# header, or with options of its own) is compiled alone (pellar_without_pch and
# pellar_alone_units mark it). A name a header declares reaches the files after it in a batch
# too, which the grouping does not read: a file that means another namespace's name of the same
# spelling writes its namespace (engine/db/py/migrate.hpp). PELLAR_UNITY_BUILD=OFF compiles
# every file on its own, which shows at once which file a compiler error is in.
option(PELLAR_UNITY_BUILD "Compile the files of the test executables and the Python-facing targets in batches" ON)

# Files compiled on their own in a unity build (paths relative to the calling folder; the
# target is the one they belong to).
function(pellar_alone_units target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The target's files in batches of at most `batch` files, no two that could meet on a name one
# of them keeps to itself (cmake/unity_groups.py). Call it after every pellar_alone_units /
# pellar_without_pch of the target. The batches are read from the files' text, so an edit of a
# file configures again.
function(pellar_unity target batch)
  if(NOT PELLAR_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(paths "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" OUTPUT_VARIABLE path)
    get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT alone)
      list(APPEND paths "${path}")
    endif()
  endforeach()
  set(listing "${CMAKE_BINARY_DIR}/unity_groups/${target}.files")
  set(chosen_file "${CMAKE_BINARY_DIR}/unity_groups/${target}.groups")
  list(JOIN paths "\n" text)
  file(WRITE "${listing}" "${text}\n")
  execute_process(
    COMMAND "${Python_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/unity_groups.py" ${batch} "${listing}" "${chosen_file}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake/unity_groups.py could not batch the files of ${target}")
  endif()
  file(STRINGS "${chosen_file}" groups)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${paths} "${PROJECT_SOURCE_DIR}/cmake/unity_groups.py")
  foreach(path group IN ZIP_LISTS paths groups)
    if(group EQUAL -1)
      set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${group}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A class of a file's own that holds a member of a type of its anonymous namespace (a
  # pimpl's state) is no fault in a batch, where GCC takes every file but the first for a
  # header and warns of it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
