# -Wall -Wextra always; -Werror only when a developer or CI asks for it (PELLAR_WERROR),
# never in a user's `pip install`.
option(PELLAR_WERROR "Treat warnings as errors" OFF)

function(pellar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(PELLAR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
