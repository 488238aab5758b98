# Script mode (cmake -P): lists the tests of a host-built gtest program and
# writes one add_test() per test into OUTPUT, for CTest to include. It does
# for a cross build what gtest_discover_tests does for a native one.
#   HARNESS       the test program
#   HARNESS_ARGS  the options it runs with, separated by "|"
#   OUTPUT        the file to write
execute_process(COMMAND ${HARNESS} --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HARNESS} --gtest_list_tests failed: ${status}")
endif()

set(args "")
string(REPLACE "|" ";" harness_args "${HARNESS_ARGS}")
foreach(arg IN LISTS harness_args)
    string(APPEND args " [==[${arg}]==]")
endforeach()

set(content "")
set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*" "" line "${line}")
    if(line MATCHES "^([^ ].*)$")
        set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +([^ ]+)$")
        set(name "${suite}${CMAKE_MATCH_1}")
        # A disabled gtest test runs nothing under its filter and would pass.
        if(name MATCHES "(^|\\.|/)DISABLED_")
            message(FATAL_ERROR "${HARNESS} has a disabled test, which would pass without running: ${name}")
        endif()
        string(APPEND content "add_test([==[${name}]==] [==[${HARNESS}]==] [==[--gtest_filter=${name}]==]${args})\n")
        string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT 120 SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    endif()
endforeach()
# An empty list would make the leg pass with no case table at all.
if(content STREQUAL "")
    message(FATAL_ERROR "${HARNESS} --gtest_list_tests listed no test:\n${listing}")
endif()
file(WRITE ${OUTPUT} "${content}")
