# Unity builds. Compiled on its own, every unit parses its precompiled header and instantiates
# the same templates again (GoogleTest's registration and assertions, for a test unit most of
# its compiler's time); compiled in batches, a target pays that once a batch. A batch is one
# unit to the compiler, so the names its files keep to themselves (an anonymous namespace's
# `kNaN`, a `Case` struct) must not meet: a batch holds at most one file of each namespace,
# read from the file's `namespace a::b {` line (a file has its own namespace after its
# folder's, and the same helper names as its neighbours). A file that cannot share (one
# built without the precompiled header, with options of its own, or with a using-directive)
# is compiled alone (pellar_without_pch, pellar_edge_row_units and pellar_alone_units mark
# it). PELLAR_UNITY_BUILD=OFF compiles every file on its own, which shows at once which file
# a compiler error is in.
option(PELLAR_UNITY_BUILD "Compile the files of the test executables and the Python-facing targets in batches" ON)

# Files compiled on their own in a unity build (paths relative to the calling folder; the
# target is the one they belong to).
function(pellar_alone_units target)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The target's files in batches of at most `batch` files, no two of one namespace. Call it
# after every pellar_alone_units / pellar_without_pch of the target.
function(pellar_unity target batch)
  if(NOT PELLAR_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(groups 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" OUTPUT_VARIABLE path)
    get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(alone)
      continue()
    endif()
    file(STRINGS "${path}" lines REGEX "^namespace [A-Za-z_:]+ \\{")
    set(spaces "")
    foreach(line IN LISTS lines)
      string(MAKE_C_IDENTIFIER "${line}" space)
      list(APPEND spaces ${space})
    endforeach()
    list(REMOVE_DUPLICATES spaces)
    # The first batch with room that holds no file of these namespaces.
    set(chosen "")
    foreach(group RANGE ${groups})
      if(NOT DEFINED size_${group})
        set(size_${group} 0)
      endif()
      if(NOT size_${group} LESS batch)
        continue()
      endif()
      set(free ON)
      foreach(space IN LISTS spaces)
        if(space IN_LIST spaces_${group})
          set(free OFF)
        endif()
      endforeach()
      if(free)
        set(chosen ${group})
        break()
      endif()
    endforeach()
    if(chosen STREQUAL "")
      math(EXPR groups "${groups} + 1")
      set(chosen ${groups})
      set(size_${chosen} 0)
    endif()
    math(EXPR size_${chosen} "${size_${chosen}} + 1")
    list(APPEND spaces_${chosen} ${spaces})
    set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${chosen}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A class of a file's own that holds a member of a type of its anonymous namespace (a
  # pimpl's state) is no fault in a batch, where GCC takes every file but the first for a
  # header and warns of it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
