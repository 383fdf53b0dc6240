# Run after a test executable is built: lists its test cases and writes one ctest test per test
# suite (all cases of a suite run in one process, so a suite's SetUpTestSuite, e.g. its test
# server, is shared by its cases).
# -DEXE=<executable> -DNAME=<prefix of the ctest names> -DOUT=<file> -DLABELS=<list> -DTIMEOUT=<s>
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
    # a suite counts when it has a case that is not disabled
    if(NOT suite MATCHES "(^|/)DISABLED_" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
string(REPLACE ";" "\\;" label_text "${LABELS}")
set(text "")
foreach(s IN LISTS suites)
  string(APPEND text "add_test([==[${NAME}.${s}]==] [==[${EXE}]==] [==[--gtest_filter=${s}.*]==])\n"
    "set_tests_properties([==[${NAME}.${s}]==] PROPERTIES LABELS [==[${label_text}]==] TIMEOUT ${TIMEOUT})\n")
endforeach()
file(WRITE "${OUT}" "${text}")
