# The helpers every area uses to declare its library, its tests and its benchmarks.
#
#   vexa_library(<name> SOURCES a.cc b.cc DEPS vexa_base ... PRIVATE_DEPS ...)
#       builds the static library vexa_<name>; headers are included from the repository root
#       ("internal/base/error.h"), so a folder is a library is a namespace.
#   vexa_test(<name> SOURCES ... DEPS ... [NEEDS_VEXA])
#       one GoogleTest executable per area group, its cases registered with CTest when ctest
#       runs (not at build time). NEEDS_VEXA makes the test depend on the built program,
#       passes its path as VEXA_BINARY and labels its cases "program" (the others "unit").

set(_vexa_pch_dir ${CMAKE_BINARY_DIR}/pch)
file(MAKE_DIRECTORY ${_vexa_pch_dir})
file(WRITE ${_vexa_pch_dir}/pch.cc "// precompiled standard headers\n")
file(WRITE ${_vexa_pch_dir}/test_pch.cc "// precompiled standard and test headers\n")

set(VEXA_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map> <utility>
  <variant> <vector>)

add_library(vexa_pch STATIC ${_vexa_pch_dir}/pch.cc)
target_precompile_headers(vexa_pch PRIVATE ${VEXA_PCH_HEADERS})
target_compile_options(vexa_pch PRIVATE ${VEXA_WARNINGS})

if(VEXA_BUILD_TESTS AND GTest_FOUND)
  add_library(vexa_test_pch STATIC ${_vexa_pch_dir}/test_pch.cc)
  target_precompile_headers(vexa_test_pch PRIVATE ${VEXA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_options(vexa_test_pch PRIVATE ${VEXA_WARNINGS})
  target_link_libraries(vexa_test_pch PRIVATE GTest::gtest GTest::gmock)
endif()

# Groups a target's own .cc files into unity files of 12 that include them by their path below
# the repository root ("internal/base/error.cc"). CMake's own unity files name each source by
# its absolute path, which differs between clones and so defeats the compiler cache; these
# files are the same in every clone. Other sources (assembler, generated files in the build
# folder) are compiled on their own.
function(_vexa_unity_sources out_var target)
  set(result)
  set(batch)
  set(count 0)
  set(index 0)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
    file(RELATIVE_PATH relbin "${CMAKE_BINARY_DIR}" "${abs}")
    if(abs MATCHES "\\.cc$" AND NOT rel MATCHES "^\\.\\." AND relbin MATCHES "^\\.\\.")
      string(APPEND batch "#include \"${rel}\"\n")
      math(EXPR count "${count} + 1")
      if(count EQUAL 12)
        set(unity "${CMAKE_CURRENT_BINARY_DIR}/vexa_unity/${target}_${index}.cc")
        file(GENERATE OUTPUT "${unity}" CONTENT "${batch}")
        list(APPEND result "${unity}")
        set(batch)
        set(count 0)
        math(EXPR index "${index} + 1")
      endif()
    else()
      list(APPEND result "${src}")
    endif()
  endforeach()
  if(count GREATER 0)
    set(unity "${CMAKE_CURRENT_BINARY_DIR}/vexa_unity/${target}_${index}.cc")
    file(GENERATE OUTPUT "${unity}" CONTENT "${batch}")
    list(APPEND result "${unity}")
  endif()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# What every executable of the tree carries besides its own sources (the sanitizer defaults
# of the sanitized build). Call it from the folder that declares the executable.
function(vexa_executable_extras target)
  if(VEXA_EXECUTABLE_SOURCES)
    target_sources(${target} PRIVATE ${VEXA_EXECUTABLE_SOURCES})
    set_source_files_properties(${VEXA_EXECUTABLE_SOURCES} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

function(vexa_library name)
  cmake_parse_arguments(ARG "NO_UNITY;NO_PCH" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target vexa_${name})
  set(sources ${ARG_SOURCES})
  if(VEXA_UNITY AND NOT ARG_NO_UNITY)
    _vexa_unity_sources(sources ${target} ${ARG_SOURCES})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VEXA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(NOT ARG_NO_PCH)
    target_precompile_headers(${target} REUSE_FROM vexa_pch)
  endif()
endfunction()

function(vexa_test name)
  if(NOT VEXA_BUILD_TESTS OR NOT GTest_FOUND)
    return()
  endif()
  cmake_parse_arguments(ARG "NEEDS_VEXA;NO_UNITY" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  set(sources ${ARG_SOURCES})
  if(VEXA_UNITY AND NOT ARG_NO_UNITY)
    _vexa_unity_sources(sources ${name} ${ARG_SOURCES})
  endif()
  add_executable(${name} ${sources})
  vexa_executable_extras(${name})
  # In the sanitized build a report from a child process the test started fails the test too.
  if(VEXA_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/test/support/sanitizer_check.cc)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VEXA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM vexa_test_pch)
  # The absolute paths a test needs (the source tree, the built program) live in one small
  # generated file per test (read through test/support/paths.h) instead of in compile
  # definitions: a definition that differs between clones would make every file of the test
  # miss the compiler cache.
  set(_paths_cc ${CMAKE_CURRENT_BINARY_DIR}/${name}_paths.cc)
  set(_paths "// Generated: where this test finds the source tree and the program.\n")
  string(APPEND _paths "extern const char* vexa_test_source_dir;\nconst char* vexa_test_source_dir = \"${CMAKE_SOURCE_DIR}\";\n")
  if(ARG_NEEDS_VEXA)
    string(APPEND _paths "extern const char* vexa_test_binary;\nconst char* vexa_test_binary = \"$<TARGET_FILE:vexa>\";\n")
  endif()
  file(GENERATE OUTPUT ${_paths_cc} CONTENT "${_paths}")
  target_sources(${name} PRIVATE ${_paths_cc})
  set_source_files_properties(${_paths_cc} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  if(ARG_NEEDS_VEXA)
    add_dependencies(${name} vexa)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(_labels unit)
  if(ARG_NEEDS_VEXA)
    set(_labels program)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${_labels})
endfunction()

function(vexa_benchmark name)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(VEXA_UNITY AND NOT ARG_NO_UNITY)
    _vexa_unity_sources(sources ${name} ${ARG_SOURCES})
  endif()
  add_executable(${name} ${sources})
  vexa_executable_extras(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VEXA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
