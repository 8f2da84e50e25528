# What Debian gives its own packages, given to every optimised build of ours,
# not only to the package: a program that holds a PIN is built the careful way
# wherever it is built.
#   fortified libc calls (-D_FORTIFY_SOURCE=2, which needs optimisation),
#   stack protector, stack clash protection, CET (IBT and shadow stack notes),
#   position-independent executable, full RELRO with BIND_NOW.
# The sanitizer, thread and fuzz builds instrument the code themselves and get
# none of it; a Debug build has no optimisation for the fortified calls.
# Source and build folders are mapped away in debug information and __FILE__,
# so that the same commit gives the same bytes wherever it is built.

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

if(KORVANTA_SANITIZE OR KORVANTA_TSAN OR KORVANTA_FUZZ)
  return()
endif()

# Windows (MinGW-w64): the stack protector, fortified calls, and the
# executable's address space randomised (ASLR, with its relocations kept) and
# its data never executed (DEP). ELF's RELRO, PIE and CET marks have no
# meaning there. The C and C++ runtimes and winpthread go into each program,
# which then imports Windows' own DLLs only (and libcurl's).
if(WIN32)
  set(korvanta_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${korvanta_optimised}:-D_FORTIFY_SOURCE=2>" -fstack-protector-strong -Wformat
                      -Werror=format-security)
  add_link_options(-fstack-protector-strong -static -Wl,--dynamicbase -Wl,--nxcompat)
  add_compile_options(
    "$<${korvanta_optimised}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<${korvanta_optimised}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
  return()
endif()

# The flags as written out; dpkg-buildflags, where the machine has it, adds
# whatever its Debian release hardens on top of these.
set(korvanta_harden_compile
  -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection
  -Wformat -Werror=format-security)
set(korvanta_harden_link -Wl,-z,relro -Wl,-z,now)

find_program(KORVANTA_DPKG_BUILDFLAGS dpkg-buildflags)
if(KORVANTA_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${KORVANTA_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      continue()
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag ${flags})
      # Optimisation, debug information and the folder map are the build
      # type's and ours to choose; the rest is hardening. -Wdate-time is left
      # out: under -Werror a dependency's header using __DATE__ would stop
      # the build, and scripts/package --check-reproducible compares the
      # bytes themselves.
      if(flag MATCHES "^-(O|g|ffile-prefix-map|fdebug-prefix-map|Wdate-time)")
        continue()
      endif()
      if(kind STREQUAL "LDFLAGS")
        list(APPEND korvanta_harden_link ${flag})
      elseif(flag MATCHES "^-D_FORTIFY_SOURCE=")
        # The release's own level takes the place of ours: two definitions
        # of the macro would be a warning, and so an error.
        list(TRANSFORM korvanta_harden_compile REPLACE "^-D_FORTIFY_SOURCE=.*" "${flag}")
      elseif(flag STREQUAL "-U_FORTIFY_SOURCE")
        # Clears a level that the compiler sets by itself; it must come
        # before the definition.
        list(PREPEND korvanta_harden_compile ${flag})
      else()
        list(APPEND korvanta_harden_compile ${flag})
      endif()
    endforeach()
  endforeach()
endif()
list(REMOVE_DUPLICATES korvanta_harden_compile)
list(REMOVE_DUPLICATES korvanta_harden_link)

# A flag the compiler does not know (CET off x86, say) is left out rather
# than failing every compilation.
set(korvanta_harden_known "")
foreach(flag ${korvanta_harden_compile})
  string(MAKE_C_IDENTIFIER "KORVANTA_HAS${flag}" known)
  check_cxx_compiler_flag("${flag}" ${known})
  if(${known})
    list(APPEND korvanta_harden_known ${flag})
  endif()
endforeach()

# CET: every object of ours is compiled with -fcf-protection and carries the
# IBT and shadow stack marks, but the linker keeps a mark only when every
# input has it, and Debian 12's C start files (Scrt1.o, crti.o, crtn.o) have
# none, so no program linked there keeps them, Debian's own included. The
# marks are therefore set on the program explicitly: those start files are
# plain call and return code, and a system that enforces CET runs a C
# library built for it, whose start files carry the marks themselves.
if("-fcf-protection" IN_LIST korvanta_harden_known)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,ibt,-z,shstk" KORVANTA_HAS_CET_MARKS)
  if(KORVANTA_HAS_CET_MARKS)
    list(APPEND korvanta_harden_link -Wl,-z,ibt -Wl,-z,shstk)
  endif()
endif()

set(korvanta_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
add_compile_options("$<${korvanta_optimised}:${korvanta_harden_known}>")
add_link_options("$<${korvanta_optimised}:${korvanta_harden_link}>")

# CMAKE_POSITION_INDEPENDENT_CODE gives -fPIE; this makes the link -pie too.
check_pie_supported(LANGUAGES CXX)

# The build folder's map comes last, as GCC tries the map given last first:
# the build folder usually lies inside the source folder.
add_compile_options(
  "$<${korvanta_optimised}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<${korvanta_optimised}:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
