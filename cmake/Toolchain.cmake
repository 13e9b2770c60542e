# Compiler cache, linker and warning flags shared by every target.

find_program(VEXA_CCACHE ccache)
if(VEXA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${VEXA_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VEXA_CCACHE})
endif()

find_program(VEXA_MOLD mold)
if(VEXA_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Debug: what developers and the tests use. CI sets VEXA_FAST_DEBUG to drop debug info,
# which halves object sizes and link time on small machines.
option(VEXA_FAST_DEBUG "Debug build without debug information" OFF)
if(VEXA_FAST_DEBUG)
  set(CMAKE_CXX_FLAGS_DEBUG "-O0")
  set(CMAKE_C_FLAGS_DEBUG "-O0")
else()
  set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g")
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

set(VEXA_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Several system libraries (gRPC, RE2, abseil) add -pthread and NOMINMAX to their users'
# compile lines. A precompiled header built without them is silently ignored by every such
# user, so every target compiles with them.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)
add_compile_definitions($<$<COMPILE_LANGUAGE:CXX>:NOMINMAX>)
