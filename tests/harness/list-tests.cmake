# Script mode (cmake -P): lists the tests of a host-built gtest program and
# writes one add_test() per test into OUTPUT, for CTest to include. It does
# for a cross build, and for a static tool, what gtest_discover_tests does
# for the others.
#   HARNESS       the test program
#   HARNESS_ARGS  the options it runs with, separated by "|"
#   EXECUTOR      optional: the command that starts it (with-net-admin)
#   OUTPUT        the file to write
#   PREFIX        optional: put before each test's name
#   LABEL         optional: the tests' label (labels, "|"-separated)
#   PROPERTIES    optional, "|"-separated: more test properties, as
#                 set_tests_properties takes them (NAME|VALUE|...)
#   FILTER        optional: a gtest filter of the tests to list
#   DRY_ARGS      optional, "|"-separated: a run of the listed tests with
#                 these options, against a tool whose outcome does not
#                 matter; the tests it skips (those the harness cannot run
#                 for a static tool) are not listed
cmake_minimum_required(VERSION 3.20) # script mode: the policies of if(IN_LIST)
set(filter "")
if(FILTER)
    set(filter "--gtest_filter=${FILTER}")
endif()
execute_process(COMMAND ${HARNESS} --gtest_list_tests ${filter}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HARNESS} --gtest_list_tests failed: ${status}")
endif()

set(skipped "")
if(DRY_ARGS)
    string(REPLACE "|" ";" dry_args "${DRY_ARGS}")
    execute_process(COMMAND ${HARNESS} ${dry_args} ${filter} OUTPUT_VARIABLE dry_run ERROR_VARIABLE dry_errors)
    if(NOT dry_run MATCHES "\n\\[==========\\] [0-9]+ tests? from [0-9]+ test suites? ran")
        message(FATAL_ERROR "${HARNESS} did not finish its run with ${DRY_ARGS}:\n${dry_run}${dry_errors}")
    endif()
    string(REGEX MATCHALL "\n\\[  SKIPPED \\] [^ \n]+ \\(" skips "${dry_run}")
    foreach(skip IN LISTS skips)
        string(REGEX REPLACE "^\n\\[  SKIPPED \\] ([^ ]+) \\($" "\\1" skip "${skip}")
        list(APPEND skipped "${skip}")
    endforeach()
endif()

set(args "")
string(REPLACE "|" ";" harness_args "${HARNESS_ARGS}")
foreach(arg IN LISTS harness_args)
    string(APPEND args " [==[${arg}]==]")
endforeach()
set(properties "TIMEOUT 120 SKIP_RETURN_CODE 77 SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
set(executor "")
if(EXECUTOR)
    set(executor "[==[${EXECUTOR}]==] ")
endif()
if(LABEL)
    string(REPLACE "|" ";" labels "${LABEL}")
    string(APPEND properties " LABELS [==[${labels}]==]")
endif()
if(PROPERTIES)
    string(REPLACE "|" ";" more "${PROPERTIES}")
    foreach(word IN LISTS more)
        string(APPEND properties " [==[${word}]==]")
    endforeach()
endif()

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
        if(name IN_LIST skipped)
            continue()
        endif()
        string(APPEND content "add_test([==[${PREFIX}${name}]==] ${executor}[==[${HARNESS}]==] [==[--gtest_filter=${name}]==]${args})\n")
        string(APPEND content "set_tests_properties([==[${PREFIX}${name}]==] PROPERTIES ${properties})\n")
    endif()
endforeach()
# An empty list would make the suite pass with no case table at all.
if(content STREQUAL "")
    message(FATAL_ERROR "${HARNESS} --gtest_list_tests listed no test:\n${listing}")
endif()
file(WRITE ${OUTPUT} "${content}")
