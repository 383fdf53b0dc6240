# Run after a Qt Test executable is built: lists its test functions and writes one ctest test per
# function, for an executable too long to run as one test on a loaded machine. With -DPER_ROW=ON a
# data-driven function gives one ctest test per data row instead ("<function>:<tag>"). With -DGROUPS=<n>
# the functions are dealt out in turn to n ctest tests ("group<i>"), each running its functions in one
# process.
# -DEXE=<executable> -DNAME=<prefix of the ctest names> -DOUT=<file> -DLABELS=<list> -DTIMEOUT=<s>
# -DENVIRONMENT=<list> [-DPER_ROW=ON | -DGROUPS=<n>]
if(PER_ROW)
  set(listing_option -datatags)
else()
  set(listing_option -functions)
endif()
execute_process(COMMAND "${EXE}" ${listing_option}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} ${listing_option} failed (${rc}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(functions)
foreach(line IN LISTS lines)
  if(PER_ROW)
    # "<class> <function>" or "<class> <function> <data tag>"
    if(line MATCHES "^[A-Za-z_][A-Za-z0-9_:]* ([A-Za-z_][A-Za-z0-9_]*)( (.+))?$")
      set(function "${CMAKE_MATCH_1}")
      set(tag "${CMAKE_MATCH_3}")
      if(tag STREQUAL "")
        list(APPEND functions "${function}")
      elseif(tag MATCHES "[][\"\\\\$]")
        message(FATAL_ERROR "${EXE}: data tag '${tag}' of ${function} cannot be a ctest name")
      else()
        list(APPEND functions "${function}:${tag}")
      endif()
    endif()
  elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    list(APPEND functions "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT functions)
  message(FATAL_ERROR "${EXE} ${listing_option} listed no test function")
endif()
# Quoted, each list stays one property value (its items hold no quote, backslash or $).
set(text "")
if(GROUPS)
  include(${CMAKE_CURRENT_LIST_DIR}/test_groups.cmake)
  deal_into_groups(functions ${GROUPS})
  math(EXPR last "${group_count} - 1")
  foreach(group RANGE ${last})
    list(JOIN group_${group} "]==] [==[" arguments)
    string(APPEND text "add_test([==[${NAME}.group${group}]==] [==[${EXE}]==] [==[${arguments}]==])\n"
      "set_tests_properties([==[${NAME}.group${group}]==] PROPERTIES LABELS \"${LABELS}\" TIMEOUT ${TIMEOUT}"
      " ENVIRONMENT \"${ENVIRONMENT}\")\n")
  endforeach()
  file(WRITE "${OUT}" "${text}")
  return()
endif()
foreach(f IN LISTS functions)
  string(APPEND text "add_test([==[${NAME}.${f}]==] [==[${EXE}]==] [==[${f}]==])\n"
    "set_tests_properties([==[${NAME}.${f}]==] PROPERTIES LABELS \"${LABELS}\" TIMEOUT ${TIMEOUT}"
    " ENVIRONMENT \"${ENVIRONMENT}\")\n")
endforeach()
file(WRITE "${OUT}" "${text}")
