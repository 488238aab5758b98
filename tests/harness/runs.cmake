# The runs of the case table (quorvel-cases) inside the tool's own native
# build: each declared anywhere in it with quorvel_harness_run(), and all
# registered as tests where the harness is built (harness/CMakeLists.txt
# calls quorvel_harness_register_runs()). gtest_discover_tests can only work
# on a target of its own directory, so a declaration is kept until then in
# this file's global properties, which nothing else reads.
include_guard(GLOBAL)
include(GoogleTest)

# quorvel_harness_run(NAME
#     TOOL path STACK libemulated-irda.so PROBE stack-probe
#     [RUNNER "command words"]  the tool starts under it (qemu-arm, valgrind)
#     [STATIC]                  the tool takes no preloaded stack: the run
#                               lists only the tests the harness does not
#                               skip for it, learnt from a dry run with
#                               --static against this build's tool
#     [PRELOAD_FIRST library]   loaded before the stack (a sanitizer runtime)
#     [PREFIX prefix]           before each test's name ("" for this build's tool)
#     [LABEL suite] [FILTER gtest-filter] [PROPERTIES test-properties...])
function(quorvel_harness_run name)
    cmake_parse_arguments(PARSE_ARGV 1 run "STATIC" "TOOL;STACK;PROBE;RUNNER;PRELOAD_FIRST;PREFIX;LABEL;FILTER"
        "PROPERTIES")
    if(run_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "quorvel_harness_run(${name}): unknown arguments ${run_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT run_TOOL OR NOT run_STACK OR NOT run_PROBE)
        message(FATAL_ERROR "quorvel_harness_run(${name}): needs TOOL, STACK and PROBE")
    endif()
    get_property(runs GLOBAL PROPERTY quorvel_harness_runs)
    if(name IN_LIST runs)
        message(FATAL_ERROR "quorvel_harness_run(${name}): a run of that name is declared already")
    endif()
    # The build tree holds the documents the build writes (the model lists' checks).
    set(args --tool=${run_TOOL} --stack=${run_STACK} --probe=${run_PROBE} --built=${PROJECT_BINARY_DIR})
    if(run_RUNNER)
        list(APPEND args "--runner=${run_RUNNER}")
    endif()
    if(run_STATIC)
        list(APPEND args --static)
    endif()
    if(run_PRELOAD_FIRST)
        list(APPEND args --preload-first=${run_PRELOAD_FIRST})
    endif()
    set_property(GLOBAL APPEND PROPERTY quorvel_harness_runs ${name})
    foreach(field ARGS PREFIX LABEL FILTER PROPERTIES STATIC)
        if(field STREQUAL "ARGS")
            set(value "${args}")
        else()
            set(value "${run_${field}}")
        endif()
        set_property(GLOBAL PROPERTY quorvel_harness_run_${name}_${field} "${value}")
    endforeach()
endfunction()

# quorvel_harness_register_runs(HARNESS EXECUTOR): the declared runs as tests
# of the program HARNESS (a target of the calling directory) started by
# EXECUTOR, in the order of their declarations.
function(quorvel_harness_register_runs harness executor)
    get_property(runs GLOBAL PROPERTY quorvel_harness_runs)
    # What a static run's dry run starts: this build's tool, whose outcome
    # does not matter there.
    set(dry_args --tool=$<TARGET_FILE:quorvel> --stack=$<TARGET_FILE:emulated-irda> --probe=$<TARGET_FILE:stack-probe>
        --built=${PROJECT_BINARY_DIR} --static)
    foreach(run IN LISTS runs)
        foreach(field ARGS PREFIX LABEL FILTER PROPERTIES STATIC)
            get_property(${field} GLOBAL PROPERTY quorvel_harness_run_${run}_${field})
        endforeach()
        if(STATIC)
            set(listed ${CMAKE_CURRENT_BINARY_DIR}/listed-${run}.cmake)
            # The options go through as one word: "|" stands for the list separator.
            string(REPLACE ";" "|" run_args "${ARGS}")
            string(REPLACE ";" "|" dry_words "${dry_args}")
            string(REPLACE ";" "|" labels "${LABEL}")
            string(REPLACE ";" "|" properties "${PROPERTIES}")
            add_custom_target(list-${run}-tests ALL
                ${CMAKE_COMMAND} -D HARNESS=$<TARGET_FILE:${harness}> -D EXECUTOR=${executor}
                    "-DHARNESS_ARGS=${run_args}" -D OUTPUT=${listed}
                    -D PREFIX=${PREFIX} -D LABEL=${labels} "-DFILTER=${FILTER}" "-DDRY_ARGS=${dry_words}"
                    "-DPROPERTIES=${properties}"
                    -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/list-tests.cmake
                DEPENDS ${harness} quorvel emulated-irda stack-probe
                VERBATIM)
            set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${listed})
            continue()
        endif()
        set(properties TIMEOUT 120 SKIP_RETURN_CODE 77 ${PROPERTIES})
        if(LABEL)
            list(APPEND properties LABELS ${LABEL})
        endif()
        if(FILTER)
            list(APPEND properties TEST_FILTER ${FILTER})
        endif()
        # An empty TEST_PREFIX is left out, not passed as "": CMake 3.31
        # warns of an empty keyword value (policy CMP0174).
        set(prefix_option)
        if(PREFIX)
            set(prefix_option TEST_PREFIX "${PREFIX}")
        endif()
        gtest_discover_tests(${harness} ${prefix_option}
            EXTRA_ARGS ${ARGS} NO_PRETTY_VALUES PROPERTIES ${properties})
    endforeach()
endfunction()
