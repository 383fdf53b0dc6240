# Run after a Qt Test executable is built: lists its test functions and writes one ctest test per
# function, for an executable too long to run as one test on a loaded machine.
# -DEXE=<executable> -DNAME=<prefix of the ctest names> -DOUT=<file> -DLABELS=<list> -DTIMEOUT=<s>
# -DENVIRONMENT=<list>
execute_process(COMMAND "${EXE}" -functions
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} -functions failed (${rc}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(functions)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    list(APPEND functions "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT functions)
  message(FATAL_ERROR "${EXE} -functions listed no test function")
endif()
# Quoted, each list stays one property value (its items hold no quote, backslash or $).
set(text "")
foreach(f IN LISTS functions)
  string(APPEND text "add_test([==[${NAME}.${f}]==] [==[${EXE}]==] [==[${f}]==])\n"
    "set_tests_properties([==[${NAME}.${f}]==] PROPERTIES LABELS \"${LABELS}\" TIMEOUT ${TIMEOUT}"
    " ENVIRONMENT \"${ENVIRONMENT}\")\n")
endforeach()
file(WRITE "${OUT}" "${text}")
