# Makes the tests' table of what they expect of quorvel (tests/expected/table)
# available to C++ test programs as the header expected_table.h, generated at
# configure time into the build tree, and registers the check of the fuzzer's
# seeds against the table. Self-contained: it finds the table next to itself,
# so the tool's project and the harness's own host project (cross builds) can
# both include it.
#   quorvel_expected(TARGET)                  TARGET includes expected_table.h
#   quorvel_expected_seed_check(NAME CORPUS)  test NAME: the seeds in CORPUS
#                                             agree with the table
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/data-lines.cmake)

# Reads the table, refuses anything it does not know (so that a typing error
# cannot drop a model unnoticed), and writes the header once per configure.
function(quorvel_expected_header out_dir)
    get_property(done GLOBAL PROPERTY quorvel_expected_header_done)
    if(done)
        return()
    endif()
    set(table ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/table)
    # Its lines, without comments; a '"' would end a name in the header.
    quorvel_data_lines(${table} "#" lines)
    if(lines MATCHES "\"")
        message(FATAL_ERROR "${table}: a '\"' is no part of any entry")
    endif()
    set(number 0)
    set(names "")
    set(types "")
    set(rows "")
    set(limit "")
    set(request "")
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        set(where "${table}:${number}")
        if(line MATCHES "^[ \t]*$")
            continue()
        elseif(line MATCHES "^model[ \t]+([a-z0-9_+]+)[ \t]+([0-9]+)[ \t]*$")
            set(name ${CMAKE_MATCH_1})
            set(type ${CMAKE_MATCH_2})
            # Each model its own name and its own type: a type given twice is
            # a mis-numbered model.
            if(name IN_LIST names)
                message(FATAL_ERROR "${where}: model ${name} is listed twice")
            endif()
            if(type IN_LIST types)
                message(FATAL_ERROR "${where}: type ${type} is given to two models")
            endif()
            list(APPEND names ${name})
            list(APPEND types ${type})
            string(APPEND rows "    {\"${name}\", ${type}},\n")
        elseif(line MATCHES "^name-limit[ \t]+([1-9][0-9]*)[ \t]*$")
            if(NOT limit STREQUAL "")
                message(FATAL_ERROR "${where}: a second name-limit")
            endif()
            set(limit ${CMAKE_MATCH_1})
        elseif(line MATCHES "^request[ \t]+(0x[0-9A-Fa-f]+)[ \t]*$")
            if(NOT request STREQUAL "")
                message(FATAL_ERROR "${where}: a second request")
            endif()
            set(request ${CMAKE_MATCH_1})
        else()
            message(FATAL_ERROR "${where}: not an entry (model NAME TYPE, name-limit BYTES, request NUMBER): ${line}")
        endif()
    endforeach()
    if(names STREQUAL "" OR limit STREQUAL "" OR request STREQUAL "")
        message(FATAL_ERROR "${table}: it needs models, a name-limit and a request")
    endif()
    file(CONFIGURE OUTPUT ${out_dir}/expected_table.h @ONLY CONTENT [=[
// Generated at configure time by tests/expected/expected.cmake from
// tests/expected/table: what the tests expect of quorvel. Edit the table.
#pragma once

#include <cstddef>

struct expected_model {
    const char *name;
    int type;
};

// The names -d takes and the dongle type sent for each, in the tool's order.
inline constexpr expected_model expected_models[] = {
@rows@};

// The longest interface name sent; a longer one is refused.
inline constexpr std::size_t expected_name_limit = @limit@;

// The request the tool sends.
inline constexpr unsigned long expected_request = @request@;
]=])
    set_property(GLOBAL PROPERTY quorvel_expected_header_done TRUE)
endfunction()

function(quorvel_expected target)
    set(out_dir ${CMAKE_BINARY_DIR}/tests-expected)
    quorvel_expected_header(${out_dir})
    target_include_directories(${target} PUBLIC ${out_dir})
endfunction()

function(quorvel_expected_seed_check name corpus)
    add_test(NAME ${name} COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check-seeds ${corpus})
endfunction()
