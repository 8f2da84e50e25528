# The checking builds, each one option away and each in a build folder of its
# own (scripts/test picks the folder):
#   KORVANTA_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer (build-sanitize/)
#   KORVANTA_TSAN      ThreadSanitizer (build-tsan/)
#   KORVANTA_FUZZ      libFuzzer targets; needs clang (build-fuzz/)
option(KORVANTA_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KORVANTA_TSAN "Build everything with ThreadSanitizer" OFF)
option(KORVANTA_FUZZ "Build the libFuzzer targets (clang only) with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if((KORVANTA_SANITIZE AND KORVANTA_TSAN) OR (KORVANTA_TSAN AND KORVANTA_FUZZ))
  message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer or the fuzz build")
endif()

# A checking build is there for its reports, not for speed: it compiles with
# the optimisation meant for debugging and with line tables only, which is
# what a sanitizer's stack trace reads. That halves its compile time against
# -O2 with full debug information (the heaviest files went from 38 to 19 s),
# and code that is optimised less hides less from the checks.
if(KORVANTA_SANITIZE OR KORVANTA_TSAN OR KORVANTA_FUZZ)
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-Og -g1 -DNDEBUG")
  endforeach()
endif()

# UBSan's vptr check is left out: cpprestsdk's stream classes are template
# instances both in its library, which keeps its type information to itself,
# and in every file of ours that reads or writes a body, and the check takes
# an object made from the library's copy for one of another type, stopping
# the process on every answer. At -O2 those calls were inlined into the one
# file that reads answers, which could go without the check alone; at -Og
# the linker takes any file's out-of-line copy.
if(KORVANTA_SANITIZE OR KORVANTA_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KORVANTA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KORVANTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVANTA_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Everything is instrumented for coverage; only the fuzz targets link
  # libFuzzer's main (tests/fuzz).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
