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

# The test flavour is built with AddressSanitizer and UndefinedBehaviorSanitizer, so that every
# test run also checks memory use and undefined behaviour at no extra build. Every executable
# carries the runtime defaults below (leak detection, stack traces, suppressions of other
# libraries' leaks), so a child process a test starts is checked the same way.
option(VEXA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(VEXA_EXECUTABLE_SOURCES)
if(VEXA_SANITIZE)
  set(_vexa_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(${_vexa_sanitizers} -fno-omit-frame-pointer)
  add_link_options(${_vexa_sanitizers})
  file(READ ${CMAKE_CURRENT_LIST_DIR}/sanitizer.supp _vexa_suppressions)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sanitizer.supp)
  set(_vexa_defaults ${CMAKE_BINARY_DIR}/sanitizer_defaults.cc)
  file(CONFIGURE OUTPUT ${_vexa_defaults} @ONLY CONTENT [=[
// Generated: the sanitizer runtimes' defaults for every executable of the sanitized build.
extern "C" {
const char* __asan_default_options() {
  return "detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:"
         "check_initialization_order=1:print_suppressions=0";
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
const char* __lsan_default_suppressions() {
  return R"supp(@_vexa_suppressions@)supp";
}
}
]=])
  set(VEXA_EXECUTABLE_SOURCES ${_vexa_defaults})
endif()
