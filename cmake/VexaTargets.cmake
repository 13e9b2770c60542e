# The helpers every area uses to declare its library, its tests and its benchmarks.
#
#   vexa_library(<name> SOURCES a.cc b.cc DEPS vexa_base ... PRIVATE_DEPS ...)
#       builds the static library vexa_<name>; headers are included from the repository root
#       ("internal/base/error.h"), so a folder is a library is a namespace.
#   vexa_test(<name> SOURCES ... DEPS ... [NEEDS_VEXA] [TIMEOUT s] [GROUP <executable>])
#       the GoogleTest cases of one area; areas that name the same GROUP share one executable
#       (built in build/tests/). Cases are registered with CTest when ctest runs, a suite's cases
#       in small groups run by one process each. NEEDS_VEXA makes the executable depend on the
#       built program, passes its path as VEXA_BINARY and labels its groups "program" (the
#       others "unit").
#   vexa_test_extend(<name> SOURCES ... DEPS ... DEFINITIONS ...)
#       adds to the tests declared as <name>, from any folder.

# The tests' own code is compiled without optimisation in the sanitized flavour whatever the
# libraries' optimisation (VEXA_SANITIZE_OPT): optimising instrumented code is what makes that
# flavour slow to build (a test file takes twice as long at -O1). The tests' precompiled header
# must be built the same way, or the compiler ignores it.
set(VEXA_TEST_CODE_OPT)
if(VEXA_SANITIZE)
  set(VEXA_TEST_CODE_OPT -O0)
endif()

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
  target_compile_options(vexa_test_pch PRIVATE ${VEXA_WARNINGS} ${VEXA_TEST_CODE_OPT})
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

# Sources as absolute paths, relative ones taken from the calling folder: the test executables
# are declared at the top of the tree.
function(_vexa_absolute out_var)
  set(result)
  foreach(src IN LISTS ARGN)
    get_filename_component(a "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND result "${a}")
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# Test executables are made at the end of the configure step: the tests of several areas can
# share one executable (GROUP), since every link of a sanitized executable costs minutes on a small
# machine. Each area still declares its own tests; a part's sources are unity-built on their own,
# so names private to one area's tests never meet another area's.
function(vexa_test name)
  if(NOT VEXA_BUILD_TESTS OR NOT GTest_FOUND)
    return()
  endif()
  cmake_parse_arguments(ARG "NEEDS_VEXA;NO_UNITY" "TIMEOUT;GROUP" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(NOT ARG_GROUP)
    set(ARG_GROUP ${name})
  endif()
  set(sources ${ARG_SOURCES})
  if(VEXA_UNITY AND NOT ARG_NO_UNITY)
    _vexa_unity_sources(sources ${name} ${ARG_SOURCES})
  endif()
  _vexa_absolute(abs ${sources})
  set_property(GLOBAL PROPERTY VEXA_TEST_PART_${name} ${ARG_GROUP})
  set_property(GLOBAL APPEND PROPERTY VEXA_TG_${ARG_GROUP}_PARTS ${name})
  set_property(GLOBAL APPEND PROPERTY VEXA_TG_${ARG_GROUP}_SOURCES ${abs})
  set_property(GLOBAL APPEND PROPERTY VEXA_TG_${ARG_GROUP}_DEPS ${ARG_DEPS})
  if(ARG_NEEDS_VEXA)
    set_property(GLOBAL PROPERTY VEXA_TG_${ARG_GROUP}_NEEDS_VEXA ON)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  get_property(timeout GLOBAL PROPERTY VEXA_TG_${ARG_GROUP}_TIMEOUT)
  if(NOT timeout OR ARG_TIMEOUT GREATER timeout)
    set_property(GLOBAL PROPERTY VEXA_TG_${ARG_GROUP}_TIMEOUT ${ARG_TIMEOUT})
  endif()
  get_property(groups GLOBAL PROPERTY VEXA_TEST_GROUPS)
  if(NOT ARG_GROUP IN_LIST groups)
    set_property(GLOBAL APPEND PROPERTY VEXA_TEST_GROUPS ${ARG_GROUP})
    # A deferred call reads its arguments when it runs: the group name is written in now.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vexa_make_test_group [[${ARG_GROUP}]])")
  endif()
endfunction()

# vexa_test_extend(<test> [SOURCES ...] [DEPS ...] [DEFINITIONS ...]): more sources, libraries or
# compile definitions for the tests declared as <test> (from another folder, or after the fact).
function(vexa_test_extend name)
  if(NOT VEXA_BUILD_TESTS OR NOT GTest_FOUND)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;DEFINITIONS" ${ARGN})
  _vexa_absolute(abs ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VEXA_TEST_EXT_${name}_SOURCES ${abs})
  set_property(GLOBAL APPEND PROPERTY VEXA_TEST_EXT_${name}_DEPS ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VEXA_TEST_EXT_${name}_DEFINITIONS ${ARG_DEFINITIONS})
endfunction()

# How many cases of one suite one process runs: the program's tests start the program many times,
# so their groups are smaller and spread over the cores.
set(VEXA_TEST_GROUP_SIZE 40 CACHE STRING "Cases of one suite run by one test process")
set(VEXA_PROGRAM_TEST_GROUP_SIZE 4 CACHE STRING "Cases of one suite run by one process (program tests)")

function(_vexa_make_test_group group)
  get_property(parts GLOBAL PROPERTY VEXA_TG_${group}_PARTS)
  get_property(sources GLOBAL PROPERTY VEXA_TG_${group}_SOURCES)
  get_property(deps GLOBAL PROPERTY VEXA_TG_${group}_DEPS)
  get_property(needs_vexa GLOBAL PROPERTY VEXA_TG_${group}_NEEDS_VEXA)
  get_property(timeout GLOBAL PROPERTY VEXA_TG_${group}_TIMEOUT)
  set(defs)
  foreach(part IN LISTS parts)
    get_property(more GLOBAL PROPERTY VEXA_TEST_EXT_${part}_SOURCES)
    list(APPEND sources ${more})
    get_property(more GLOBAL PROPERTY VEXA_TEST_EXT_${part}_DEPS)
    list(APPEND deps ${more})
    get_property(more GLOBAL PROPERTY VEXA_TEST_EXT_${part}_DEFINITIONS)
    list(APPEND defs ${more})
  endforeach()
  list(REMOVE_DUPLICATES deps)
  set(name ${group})
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  vexa_executable_extras(${name})
  # In the sanitized build a report from a child process the test started fails the test too.
  if(VEXA_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/test/support/sanitizer_check.cc)
  endif()
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/test/support/rerun_hint.cc)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VEXA_WARNINGS} ${VEXA_TEST_CODE_OPT})
  target_compile_definitions(${name} PRIVATE ${defs})
  target_link_libraries(${name} PRIVATE ${deps} GTest::gmock GTest::gtest_main Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM vexa_test_pch)
  # The absolute paths a test needs (the source tree, the built program) live in one small
  # generated file per test (read through test/support/paths.h) instead of in compile
  # definitions: a definition that differs between clones would make every file of the test
  # miss the compiler cache.
  set(_paths_cc ${CMAKE_BINARY_DIR}/tests/${name}_paths.cc)
  set(_paths "// Generated: where this test finds the source tree and the program.\n")
  string(APPEND _paths "extern const char* vexa_test_source_dir;\nconst char* vexa_test_source_dir = \"${CMAKE_SOURCE_DIR}\";\n")
  if(needs_vexa)
    string(APPEND _paths "extern const char* vexa_test_binary;\nconst char* vexa_test_binary = \"$<TARGET_FILE:vexa>\";\n")
  endif()
  file(GENERATE OUTPUT ${_paths_cc} CONTENT "${_paths}")
  target_sources(${name} PRIVATE ${_paths_cc})
  set_source_files_properties(${_paths_cc} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  set(label unit)
  set(size ${VEXA_TEST_GROUP_SIZE})
  if(needs_vexa)
    add_dependencies(${name} vexa)
    set(label program)
    set(size ${VEXA_PROGRAM_TEST_GROUP_SIZE})
  endif()
  # The cases are listed and registered when ctest runs, not at build time.
  set(_include ${CMAKE_BINARY_DIR}/tests/${name}_include.cmake)
  file(GENERATE OUTPUT ${_include} CONTENT
"if(EXISTS \"$<TARGET_FILE:${name}>\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/VexaTestGroups.cmake\")
  vexa_register_test_groups(EXECUTABLE \"$<TARGET_FILE:${name}>\"
    LIST_FILE \"${CMAKE_BINARY_DIR}/tests/${name}_cases.txt\"
    WORKDIR \"${CMAKE_BINARY_DIR}/tests\" TIMEOUT ${timeout} LABEL ${label} GROUP_SIZE ${size})
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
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

# vexa_embed_files(<out_var> DIR <folder> FILES <names relative to it...> SYMBOL <prefix>
#                  HEADER <include path> NAMESPACE <namespace> TITLE <what the files are>)
# Links files into the program through .incbin, each followed by a NUL byte, and generates the
# index `<namespace>::Files()` (declared in HEADER as a span of {name, start, end}). Sets
# <out_var> to the two generated sources; a change to any file rebuilds the assembly.
function(vexa_embed_files out_var)
  cmake_parse_arguments(ARG "" "DIR;SYMBOL;HEADER;NAMESPACE;TITLE" "FILES" ${ARGN})
  set(asm "/* ${ARG_TITLE} */\n    .section .rodata\n")
  set(decl "")
  set(rows "")
  set(deps "")
  set(i 0)
  foreach(f IN LISTS ARG_FILES)
    set(sym ${ARG_SYMBOL}_${i})
    string(APPEND asm "    .balign 16\n${sym}_start:\n    .incbin \"${ARG_DIR}/${f}\"\n${sym}_end:\n    .byte 0\n")
    string(APPEND asm "    .global ${sym}_start\n    .global ${sym}_end\n")
    string(APPEND decl "extern const char ${sym}_start[];\nextern const char ${sym}_end[];\n")
    string(APPEND rows "    {\"${f}\", ${sym}_start, ${sym}_end},\n")
    list(APPEND deps ${ARG_DIR}/${f})
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n")
  set(s ${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}_embed.S)
  set(cc ${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}_index.cc)
  file(CONFIGURE OUTPUT ${s} CONTENT "${asm}" @ONLY)
  file(CONFIGURE OUTPUT ${cc} CONTENT
"// Generated: the names of the files built into the program (${ARG_TITLE}).
#include \"${ARG_HEADER}\"

extern \"C\" {
${decl}}

namespace ${ARG_NAMESPACE} {

std::span<const File> Files() {
  static const File files[] = {
${rows}  };
  return files;
}

}  // namespace ${ARG_NAMESPACE}
" @ONLY)
  set_source_files_properties(${s} PROPERTIES OBJECT_DEPENDS "${deps}")
  set(${out_var} ${s} ${cc} PARENT_SCOPE)
endfunction()
