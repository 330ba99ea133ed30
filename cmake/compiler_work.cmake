# How GCC does its work, not what it makes (the code is the same either way). On a machine of
# few cores the build waits for the compiler's total work, and two of its costs buy nothing here:
# - Without -pipe every unit writes its assembly to a temporary file for the assembler to read
#   back (tens of MB for a unit of the Python-facing targets).
# - GCC collects its garbage from when its heap reaches 128 MB, and again as it grows: in a
#   batch of the Python-facing targets that is 8% of the compiler's time. From 512 MB most
#   units never collect, at a fifth to a third more peak memory (the largest unit, a batch of
#   the native engine, takes 1.2 GB rather than 0.9).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-pipe --param=ggc-min-heapsize=524288)
endif()
