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

# A layer library:
#   korvanta_library(<name> SOURCES ... [HEADERS ...] [LIBS ...] [PRIVATE_LIBS ...])
# Includes are written from the top of the tree ("api/korvantaapihelper.h"),
# so that every include says which layer it reaches into. The top of the tree
# itself is on no layer's include path: each library puts its own headers (the
# folder's *.h, or HEADERS) under an include root of its own in the build tree
# and hands that root to whoever links it. A layer therefore sees its own
# headers and those of the layers it links, and an include of any other
# layer's header fails to compile. LIBS are the layers its public headers
# need (passed on to whoever links it), PRIVATE_LIBS those only its sources use.
function(korvanta_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(NOT ARG_HEADERS)
    file(GLOB ARG_HEADERS CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  endif()
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${PROJECT_BINARY_DIR}/layers/${name}")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}/${folder}")
  foreach(header ${ARG_HEADERS})
    get_filename_component(header "${header}" ABSOLUTE)
    get_filename_component(file "${header}" NAME)
    file(RELATIVE_PATH below "${CMAKE_CURRENT_SOURCE_DIR}" "${header}")
    get_filename_component(subfolder "${root}/${folder}/${below}" DIRECTORY)
    file(MAKE_DIRECTORY "${subfolder}")
    file(CREATE_LINK "${header}" "${root}/${folder}/${below}" SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC "${root}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  # A layer that takes wxWidgets' base alone is compiled without its GUI
  # (cmake/KorvantaDependencies.cmake), so a GUI call there fails to build.
  if("korvanta::wxbase" IN_LIST ARG_LIBS OR "korvanta::wxbase" IN_LIST ARG_PRIVATE_LIBS)
    if("korvanta::wx" IN_LIST ARG_LIBS OR "korvanta::wx" IN_LIST ARG_PRIVATE_LIBS)
      message(FATAL_ERROR "korvanta_library(${name}): korvanta::wxbase and korvanta::wx exclude each other")
    endif()
    target_compile_definitions(${name} PRIVATE wxUSE_GUI=0)
  endif()
  korvanta_warnings(${name})
endfunction()
