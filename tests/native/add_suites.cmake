# Run by ctest before it starts: registers one ctest test per GoogleTest suite
# of a test program. A suite is the unit its fixture shares (a stand-in Dorv,
# an audio server, a keyring started once in SetUpTestSuite), so one process
# per suite starts those once instead of once for every case; each case still
# runs, in the order of its file. The list is made again only when the
# program, this script or its settings are newer than it.
#
# Given: SETTINGS (the file that sets these and includes this one), PROGRAM
# (the test program), LIST (where the list goes), PREFIX (put before every
# suite's name, for a program that runs another program's file),
# TIMEOUT_PER_CASE (seconds: a suite may take that long per case before ctest
# counts it as hung), LONG_SUITES (suites that wait longest on real time: ctest
# starts them first, so that a pass does not end waiting on them alone).
#
# A long suite mostly waits on sound played at its own pace, so it takes no
# slot of ctest's CPUs: every other suite needs one ("cpus", in the resource
# file the test command hands ctest) and runs at a lower priority, so that a
# long suite gets the CPU the moment its sound needs it. Without a resource
# file ctest runs the suites as before, -j at a time.
cmake_policy(VERSION 3.25)  # if(IN_LIST) in ctest's own scripts, and no policy warnings
if(NOT EXISTS "${PROGRAM}")
  add_test("${PREFIX}NOT_BUILT" "${PROGRAM}")
  return()
endif()
if(NOT EXISTS "${LIST}" OR "${PROGRAM}" IS_NEWER_THAN "${LIST}" OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${LIST}"
   OR "${SETTINGS}" IS_NEWER_THAN "${LIST}")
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
      # A case of a value-parameterised suite ends in "/<value>".
      if(suite MATCHES "/" AND line MATCHES "/([^/ ]+)$")
        list(APPEND values_${suite} "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  set(out "")
  foreach(suite IN LISTS suites)
    if(suite MATCHES "^DISABLED_" OR cases_${suite} EQUAL 0)
      continue()
    endif()
    # A value-parameterised suite shares nothing across its values (each is
    # its own instantiation): one test per value, so its long cases (an audio
    # server for each) run side by side.
    set(parts "${suite}=${suite}.*=${cases_${suite}}")
    if(DEFINED values_${suite})
      set(parts "")
      set(values "${values_${suite}}")
      list(REMOVE_DUPLICATES values)
      foreach(value IN LISTS values)
        set(n 0)
        foreach(v IN LISTS values_${suite})
          if(v STREQUAL value)
            math(EXPR n "${n} + 1")
          endif()
        endforeach()
        list(APPEND parts "${suite}/${value}=${suite}.*/${value}=${n}")
      endforeach()
    endif()
    foreach(part IN LISTS parts)
      string(REPLACE "=" ";" part "${part}")
      list(GET part 0 name)
      list(GET part 1 filter)
      list(GET part 2 cases)
      math(EXPR timeout "${TIMEOUT_PER_CASE} * ${cases}")
      # ctest starts the costliest first; without timings of an earlier run
      # (a fresh clone) the number of cases stands in for them.
      set(cost ${cases})
      set(command "[=[${PROGRAM}]=]")
      set(resources "")
      if(suite IN_LIST LONG_SUITES)
        math(EXPR cost "${cases} + 1000")
      else()
        set(command "nice -n 10 ${command}")
        set(resources "RESOURCE_GROUPS cpus:1 ")
      endif()
      # 77: every case skipped itself (see test_main.cpp).
      string(APPEND out "add_test([=[${PREFIX}${name}]=] ${command} [=[--gtest_filter=${filter}]=])\n"
        "set_tests_properties([=[${PREFIX}${name}]=] PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77 "
        "COST ${cost} ${resources}WORKING_DIRECTORY [=[${WORKING_DIRECTORY}]=])\n")
    endforeach()
  endforeach()
  file(WRITE "${LIST}" "${out}")
endif()
include("${LIST}")
