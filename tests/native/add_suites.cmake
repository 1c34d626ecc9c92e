# Run by ctest before it starts: registers one ctest test per GoogleTest suite
# of a test program. A suite is the unit its fixture shares (a stand-in Dorv,
# an audio server, a keyring started once in SetUpTestSuite), so one process
# per suite starts those once instead of once for every case; each case still
# runs, in the order of its file. The list is made again only when the
# program is newer than it.
#
# Given: PROGRAM (the test program), LIST (where the list goes), PREFIX (put
# before every suite's name, for a program that runs another program's
# file), TIMEOUT_PER_CASE (seconds: a suite may take that long per case before
# ctest counts it as hung).
if(NOT EXISTS "${PROGRAM}")
  add_test("${PREFIX}NOT_BUILT" "${PROGRAM}")
  return()
endif()
if(NOT EXISTS "${LIST}" OR "${PROGRAM}" IS_NEWER_THAN "${LIST}")
  execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests mislukte (${rc}):\n${listing}${listing_err}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    # "Suite." or "Prefix/Suite/0.  # TypeParam = ...", then its cases indented.
    string(REGEX REPLACE "[ ]*#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      set(cases_${suite} 0)
      list(APPEND suites "${suite}")
    elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "" AND NOT line MATCHES "^  DISABLED_")
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
    endif()
  endforeach()
  set(out "")
  foreach(suite IN LISTS suites)
    if(suite MATCHES "^DISABLED_" OR cases_${suite} EQUAL 0)
      continue()
    endif()
    math(EXPR timeout "${TIMEOUT_PER_CASE} * ${cases_${suite}}")
    # 77: every case of the suite skipped itself (see test_main.cpp).
    string(APPEND out "add_test([=[${PREFIX}${suite}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${PREFIX}${suite}]=] PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77 "
      "COST ${cases_${suite}} WORKING_DIRECTORY [=[${WORKING_DIRECTORY}]=])\n")
  endforeach()
  file(WRITE "${LIST}" "${out}")
endif()
include("${LIST}")
