# Warnings are errors on our own code only.
function(korvanta_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wnon-virtual-dtor)
  if(KORVANTA_SANITIZE OR KORVANTA_TSAN)
    # GCC 12's flow analysis misreads code instrumented by a sanitizer
    # (std::regex and std::function in libstdc++ itself set it off); the
    # normal build keeps the warning.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# A layer library: korvanta_library(<name> SOURCES ... [LIBS ...])
# Includes are written from the top of the tree ("api/korvantaapihelper.h"),
# so that every include says which layer it reaches into.
function(korvanta_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  korvanta_warnings(${name})
endfunction()
