# Run after a test executable is built: lists its test cases and writes one ctest test per test
# suite (all cases of a suite run in one process, so a suite's SetUpTestSuite, e.g. its test
# server, is shared by its cases). With -DPER_TEST=ON one ctest test per case instead, for cases
# that share nothing and each take long. With -DGROUPS=<n> the suites are dealt out in turn to n ctest
# tests ("group<i>"), each running its suites in one process.
# -DEXE=<executable> -DNAME=<prefix of the ctest names> -DOUT=<file> -DLABELS=<list> -DTIMEOUT=<s>
# [-DPER_TEST=ON | -DGROUPS=<n>]
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "")
    set(case "${CMAKE_MATCH_1}")
    # a suite counts when it has a case that is not disabled
    if(NOT suite MATCHES "(^|/)DISABLED_" AND NOT case MATCHES "^DISABLED_")
      if(PER_TEST)
        list(APPEND suites "${suite}.${case}")
      else()
        list(APPEND suites "${suite}")
      endif()
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
string(REPLACE ";" "\\;" label_text "${LABELS}")
set(text "")
if(PER_TEST)
  set(filter_suffix "")
else()
  set(filter_suffix ".*")
endif()
if(GROUPS)
  include(${CMAKE_CURRENT_LIST_DIR}/test_groups.cmake)
  deal_into_groups(suites ${GROUPS})
  math(EXPR last "${group_count} - 1")
  foreach(group RANGE ${last})
    list(TRANSFORM group_${group} APPEND ".*")
    string(REPLACE ";" ":" filter "${group_${group}}")
    string(APPEND text "add_test([==[${NAME}.group${group}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${NAME}.group${group}]==] PROPERTIES LABELS [==[${label_text}]==] TIMEOUT ${TIMEOUT})\n")
  endforeach()
  set(suites "")
endif()
foreach(s IN LISTS suites)
  string(APPEND text "add_test([==[${NAME}.${s}]==] [==[${EXE}]==] [==[--gtest_filter=${s}${filter_suffix}]==])\n"
    "set_tests_properties([==[${NAME}.${s}]==] PROPERTIES LABELS [==[${label_text}]==] TIMEOUT ${TIMEOUT})\n")
endforeach()
file(WRITE "${OUT}" "${text}")
