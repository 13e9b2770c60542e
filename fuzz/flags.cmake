# The fuzz build's compiler flags, for every library of the tree: coverage for libFuzzer and
# the address and undefined-behaviour checks, so that a fault anywhere under a target stops it.
# Included by the top-level list before any area when VEXA_FUZZ is on; never in other builds.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VEXA_FUZZ needs clang and libFuzzer: configure with CC=clang CXX=clang++")
endif()
if(VEXA_SANITIZE)
  message(FATAL_ERROR "VEXA_FUZZ brings its own sanitizers: leave VEXA_SANITIZE off")
endif()

# Optimised a little (the fuzzer's speed is its reach), with line tables for the reports.
set(CMAKE_CXX_FLAGS_DEBUG "-O1 -gline-tables-only")
set(CMAKE_C_FLAGS_DEBUG "-O1 -gline-tables-only")
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
