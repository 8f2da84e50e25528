# How the program lies in memory on Linux. A window that waits for nothing
# should hold little: the kernel maps a program's code in blocks of 64 KiB
# around each page it runs, so the few functions that run from launch until
# the window waits, spread over the whole program, would bring nearly all of
# it in.
#   Every function gets a section of its own (-ffunction-sections), and the
#   program's link puts the ones listed in app/startup-order.ld (written by
#   scripts/startup-order) first, side by side. A function missing from the
#   list only costs memory, never behaviour; tests/app/startup_order.sh says
#   when the list no longer matches the code.
#   The program exports none of its own functions and objects
#   (--exclude-libs): shared libraries that instantiate the same templates
#   would otherwise bind to the program's copies, whose names and symbol
#   tables (260 KiB) would be read at every start.
#   Its relative relocations are packed (DT_RELR, glibc 2.36), which leaves
#   44 KiB of relocations to read at every start instead of 106 KiB.
# The sanitizer, thread and fuzz builds and Windows keep the toolchain's own
# layout.

set(korvanta_layout ON)
if(WIN32 OR KORVANTA_SANITIZE OR KORVANTA_TSAN OR KORVANTA_FUZZ)
  set(korvanta_layout OFF)
endif()

if(korvanta_layout)
  include(CheckLinkerFlag)
  add_compile_options(-ffunction-sections)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" KORVANTA_HAS_PACKED_RELOCATIONS)
endif()

function(korvanta_program_layout target)
  if(NOT korvanta_layout)
    return()
  endif()
  set(order "${PROJECT_SOURCE_DIR}/app/startup-order.ld")
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:-T,${order}")
  if(KORVANTA_HAS_PACKED_RELOCATIONS)
    target_link_options(${target} PRIVATE "LINKER:-z,pack-relative-relocs")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${order}")
endfunction()
