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
# The sanitized flavour compiles at -O0 too: optimising instrumented code is what made that
# flavour slow to build (-O1 took 40 % more compile time), while the tests ran only 8 % faster
# and the program started in 0.09 s instead of 0.14 s (without red zones around globals, below,
# -O0 no longer makes the program huge). VEXA_SANITIZE_OPT=-O1 builds the optimised variant.
option(VEXA_FAST_DEBUG "Debug build without debug information" OFF)
option(VEXA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(VEXA_SANITIZE_OPT "-O0" CACHE STRING "Optimisation of the sanitized flavour's own code")
if(VEXA_SANITIZE)
  set(_vexa_debug_opt "${VEXA_SANITIZE_OPT}")
else()
  set(_vexa_debug_opt "-O0")
endif()
if(VEXA_FAST_DEBUG)
  set(CMAKE_CXX_FLAGS_DEBUG "${_vexa_debug_opt}")
  set(CMAKE_C_FLAGS_DEBUG "${_vexa_debug_opt}")
else()
  set(CMAKE_CXX_FLAGS_DEBUG "${_vexa_debug_opt} -g")
endif()
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

set(VEXA_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Several system libraries (gRPC, RE2, abseil) add -pthread and NOMINMAX to their users'
# compile lines. A precompiled header built without them is silently ignored by every such
# user, so every target compiles with them.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)
add_compile_definitions($<$<COMPILE_LANGUAGE:CXX>:NOMINMAX>)

# The test flavour is built with AddressSanitizer and UndefinedBehaviorSanitizer, so that every
# test run also checks memory use and undefined behaviour at no extra build. Every executable
# carries the runtime defaults below (leak detection, stack traces, suppressions of other
# libraries' leaks), so a child process a test starts is checked the same way.
set(VEXA_EXECUTABLE_SOURCES)
if(VEXA_SANITIZE)
  # UndefinedBehaviorSanitizer without its null and alignment checks: the null check guards every
  # pointer use and cost a third of the flavour's build time, while a null access still faults
  # and AddressSanitizer reports it; the processors this runs on read unaligned data correctly.
  # Every other check (overflow, shifts, bounds, enum and bool loads, dynamic types,
  # unreachable code, missing returns) stays.
  set(_vexa_sanitizers -fsanitize=address,undefined -fno-sanitize=null,alignment -fno-sanitize-recover=undefined)
  # Each function and object in its own section, so that the link drops what nothing reaches:
  # the sanitized executables otherwise carry every unused function of every library they link.
  #
  # No red zones around globals: g++ also registers the static data of every UndefinedBehavior-
  # Sanitizer check site (over a million of them) as an AddressSanitizer global, each padded and
  # described at some 200 bytes with its relocations. That made the sanitized program 700 MB,
  # and every start paid for applying its relocations and registering its globals. Out-of-bounds
  # indexing of global arrays stays caught by the bounds check; heap, stack and use-after-free
  # checks are untouched.
  add_compile_options(${_vexa_sanitizers} -fno-omit-frame-pointer -ffunction-sections -fdata-sections
                      --param=asan-globals=0)
  add_link_options(${_vexa_sanitizers} LINKER:--gc-sections)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/sanitizer.supp _vexa_suppressions)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sanitizer.supp)
  set(_vexa_defaults ${CMAKE_BINARY_DIR}/sanitizer_defaults.cc)
  file(CONFIGURE OUTPUT ${_vexa_defaults} @ONLY CONTENT [=[
// Generated: the sanitizer runtimes' defaults for every executable of the sanitized build.
extern "C" {
const char* __asan_default_options() {
  return "detect_leaks=1:detect_stack_use_after_return=1:print_suppressions=0";
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
const char* __lsan_default_suppressions() {
  return R"supp(@_vexa_suppressions@)supp";
}
}
]=])
  set(VEXA_EXECUTABLE_SOURCES ${_vexa_defaults})
endif()

# Code protoc writes (messages and gRPC services) is compiled without the sanitizers: it is
# machine-written glue around the protocol buffer and gRPC runtimes, which are not instrumented
# either, and instrumenting it made it a tenth of the sanitized flavour's build and eight times its
# size. Our own code that uses the messages stays instrumented.
function(vexa_generated_code target)
  if(VEXA_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()
