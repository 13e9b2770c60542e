# Read by ctest (through a test executable's include file): lists the executable's GoogleTest
# cases and registers them with CTest in small groups, each run by one process.
#
# A sanitized test executable takes a noticeable moment to start, and some cases run the program
# many times; one process per case paid the start once per case, one process per executable
# would make a few huge tests that no longer spread over the cores. A group holds the cases of
# one suite, at most GROUP_SIZE of them, named "<executable>:<Suite>" ("#2" for a suite's second
# group), so a failure is still named by its suite; the failed cases are printed by GoogleTest
# and again by the rerun hint the executables print.
#
#   vexa_register_test_groups(EXECUTABLE exe LIST_FILE file WORKDIR dir TIMEOUT s LABEL l
#                             GROUP_SIZE n)

function(_vexa_add_group exe workdir name filter timeout label cost)
  add_test("${name}" "${exe}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${workdir}" TIMEOUT "${timeout}" LABELS "${label}" COST "${cost}")
endfunction()

function(vexa_register_test_groups)
  cmake_parse_arguments(ARG "" "EXECUTABLE;LIST_FILE;WORKDIR;TIMEOUT;LABEL;GROUP_SIZE" "" ${ARGN})
  get_filename_component(exe_name "${ARG_EXECUTABLE}" NAME)
  string(REGEX REPLACE "_test$" "" short "${exe_name}")

  # The listing is kept beside the executable and made again only when the executable changes.
  if(NOT EXISTS "${ARG_LIST_FILE}" OR "${ARG_EXECUTABLE}" IS_NEWER_THAN "${ARG_LIST_FILE}")
    execute_process(
      COMMAND "${ARG_EXECUTABLE}" --gtest_list_tests
      WORKING_DIRECTORY "${ARG_WORKDIR}"
      OUTPUT_VARIABLE listing
      ERROR_VARIABLE listing_err
      RESULT_VARIABLE rc
      TIMEOUT 120)
    if(NOT rc EQUAL 0)
      # A test that fails with the reason, rather than a silently empty suite.
      string(REPLACE "'" "" why "${listing_err}")
      add_test("${exe_name}_LISTING_FAILED" /bin/sh -c
               "echo 'listing the cases of ${ARG_EXECUTABLE} failed (${rc}): ${why}' >&2; exit 1")
      set_tests_properties("${exe_name}_LISTING_FAILED" PROPERTIES LABELS "${ARG_LABEL}")
      return()
    endif()
    file(WRITE "${ARG_LIST_FILE}" "${listing}")
  else()
    file(READ "${ARG_LIST_FILE}" listing)
  endif()

  # Lines are "Suite." (maybe followed by "  # TypeParam = ...") and "  Case" (maybe followed
  # by "  # GetParam() = ...").
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "  #.*$" "" line "${line}")
    if(line MATCHES "^  ")
      string(STRIP "${line}" case)
      if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
        list(APPEND cases_${suite_key} "${case}")
      endif()
    else()
      string(STRIP "${line}" suite)
      string(REGEX REPLACE "\\.$" "" suite "${suite}")
      string(MAKE_C_IDENTIFIER "${suite}" suite_key)
      set(suite_name_${suite_key} "${suite}")
      list(APPEND suites "${suite_key}")
    endif()
  endforeach()

  set(weight 1)
  if(ARG_LABEL STREQUAL "program")
    set(weight 20)
  endif()
  foreach(key IN LISTS suites)
    set(suite "${suite_name_${key}}")
    list(LENGTH cases_${key} total)
    if(total EQUAL 0)
      continue()
    endif()
    math(EXPR chunks "(${total} + ${ARG_GROUP_SIZE} - 1) / ${ARG_GROUP_SIZE}")
    set(index 0)
    set(chunk 1)
    set(filter "")
    set(count 0)
    foreach(case IN LISTS cases_${key})
      if(filter STREQUAL "")
        set(filter "${suite}.${case}")
      else()
        string(APPEND filter ":${suite}.${case}")
      endif()
      math(EXPR count "${count} + 1")
      math(EXPR index "${index} + 1")
      if(count EQUAL ARG_GROUP_SIZE OR index EQUAL total)
        # Suites of the same name live in several executables: the executable's short name
        # keeps the test names apart ("platform:ConfigCommands#2").
        if(chunks EQUAL 1)
          set(name "${short}:${suite}")
        else()
          set(name "${short}:${suite}#${chunk}")
        endif()
        math(EXPR cost "${count} * ${weight}")
        _vexa_add_group("${ARG_EXECUTABLE}" "${ARG_WORKDIR}" "${name}" "${filter}"
                        "${ARG_TIMEOUT}" "${ARG_LABEL}" "${cost}")
        set(filter "")
        set(count 0)
        math(EXPR chunk "${chunk} + 1")
      endif()
    endforeach()
  endforeach()
endfunction()
