# The variants of the tool, each declared once with quorvel_variant(): this
# build's own tool, and the builds of the project of their own
# (ExternalProject) whose compiler is here: the 32-bit ARM tools (armel,
# armhf), dynamic and static, this host's tool static and built by clang,
# and one with AddressSanitizer and UndefinedBehaviorSanitizer. Each runs the
# case table under its runner (qemu-user for ARM) and, but the sanitized one,
# the hardening check. Also the memcheck run of this build's tool, and the
# fuzzer and its seeds. Included by tests/CMakeLists.txt for the lab, whose
# programs (compilers, qemu-arm, valgrind) it has looked for, after the
# kernel table (kernel-table.cmake); it uses tests/CMakeLists.txt's own_stack and
# its two test filters, exclude_documents_filter and
# exclude_documents_and_stack_filter. The real-kernel suites (vm/) take a
# variant's tool by its name from quorvel_variant_tool().
include(ExternalProject)

# quorvel_variant(NAME
#     ARCH arch | TRIPLE triple   what it runs on: an arch of the kernel
#                                 table, or a triple the table has no line
#                                 for; one that is not this host's is built
#                                 with cmake/<triple>.cmake, by the
#                                 compiler QUORVEL_<triple>_CXX
#     [THIS_BUILD]                it is this build's own tool: nothing built,
#                                 its runs are tests/CMakeLists.txt's
#     [STATIC]                    linked statically
#     [COMPILER variable]         the variable holding the C++ compiler, for
#                                 a build of this host's not by its default one
#     [SANITIZERS name...]        built with -fsanitize= of each, and no
#                                 hardening (their checks stand in for it)
#     [RUNNER variable]           the variable holding the program that runs
#                                 a tool not of this host (qemu-arm)
#     [STACK_OF variant]          the variant whose emulated stack it uses,
#                                 and is built after; else a tool not of this
#                                 host builds its own, one of this host's
#                                 takes this build's
#     LABEL suite)                  the suite of its tests (but THIS_BUILD's)
# A variant whose compiler or runner is not here is left out (the lab's
# message names them).
function(quorvel_variant name)
    cmake_parse_arguments(PARSE_ARGV 1 variant "THIS_BUILD;STATIC" "ARCH;TRIPLE;COMPILER;RUNNER;STACK_OF;LABEL"
        "SANITIZERS")
    if(variant_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "quorvel_variant(${name}): unknown arguments ${variant_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT variant_THIS_BUILD AND NOT variant_LABEL)
        message(FATAL_ERROR "quorvel_variant(${name}): needs the LABEL of its suite")
    endif()
    if(variant_ARCH)
        if(NOT variant_ARCH IN_LIST arches)
            message(FATAL_ERROR "quorvel_variant(${name}): no arch ${variant_ARCH} in tests/vm/kernel-table")
        endif()
        set(triple ${arch_${variant_ARCH}_triple})
    elseif(variant_TRIPLE)
        set(triple ${variant_TRIPLE})
    else()
        message(FATAL_ERROR "quorvel_variant(${name}): needs ARCH or TRIPLE")
    endif()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/variants/${name})
    set(native OFF)
    if(triple STREQUAL CMAKE_LIBRARY_ARCHITECTURE)
        set(native ON)
    endif()
    if(variant_THIS_BUILD AND NOT native)
        message(STATUS "The variant ${name} is left out: this build is not for ${triple}")
        return()
    endif()

    set(args -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=${QUORVEL_WERROR} -DQUORVEL_FULL_TESTS=OFF)
    set(needs "") # the variables of the programs it needs
    set(runner "")
    set(stack_of "${variant_STACK_OF}")
    if(native)
        list(APPEND args -DBUILD_TESTING=OFF) # this build's stack serves it
        if(stack_of)
            message(FATAL_ERROR "quorvel_variant(${name}): a tool of this host uses this build's stack")
        endif()
    else()
        if(NOT variant_RUNNER)
            message(FATAL_ERROR "quorvel_variant(${name}): a tool for ${triple} needs its RUNNER")
        endif()
        if(variant_STATIC AND NOT stack_of)
            message(FATAL_ERROR "quorvel_variant(${name}): a static build makes no stack to preload: name STACK_OF")
        endif()
        list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${triple}.cmake)
        list(APPEND needs QUORVEL_${triple}_CXX ${variant_RUNNER})
        # qemu-user takes the target's C library from its root, where the
        # toolchain file finds it.
        set(runner "${${variant_RUNNER}} -L /usr/${triple}")
    endif()
    if(variant_STATIC)
        list(APPEND args -DQUORVEL_STATIC=ON)
    endif()
    if(variant_COMPILER)
        list(APPEND needs ${variant_COMPILER})
        list(APPEND args -DCMAKE_CXX_COMPILER=${${variant_COMPILER}})
    endif()
    if(variant_SANITIZERS)
        list(JOIN variant_SANITIZERS "," sanitizers)
        list(APPEND args -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_HARDEN_FLAGS= -DQUORVEL_HARDEN_LINK_FLAGS=
            "-DCMAKE_CXX_FLAGS=-fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer"
            -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${sanitizers})
    endif()
    foreach(program IN LISTS needs)
        if(NOT ${program})
            return()
        endif()
    endforeach()
    if(stack_of AND NOT TARGET variant-${stack_of})
        return() # its stack's variant is left out
    endif()

    # Its tool, its stack, and which of the harness's tests concern it.
    set(tests ${exclude_documents_and_stack_filter})
    if(variant_THIS_BUILD)
        set(tool $<TARGET_FILE:quorvel>)
        add_custom_target(variant-${name} DEPENDS quorvel)
    else()
        set(tool ${dir}/quorvel)
        set(targets quorvel)
        if(stack_of)
            set(stack ${CMAKE_CURRENT_BINARY_DIR}/variants/${stack_of}/tests/stack)
            set(stack_args STACK ${stack}/libemulated-irda.so PROBE ${stack}/stack-probe)
        elseif(native)
            set(stack_args ${own_stack})
        else()
            list(APPEND targets emulated-irda stack-probe)
            set(stack ${dir}/tests/stack)
            set(stack_args STACK ${stack}/libemulated-irda.so PROBE ${stack}/stack-probe)
            set(tests ${exclude_documents_filter}) # the stack's own tests, once for each build of it
        endif()
        ExternalProject_Add(variant-${name}
            SOURCE_DIR ${PROJECT_SOURCE_DIR}
            BINARY_DIR ${dir}
            CMAKE_ARGS ${args}
            BUILD_COMMAND ${CMAKE_COMMAND} --build ${dir} --target ${targets}
            INSTALL_COMMAND ""
            BUILD_ALWAYS ON
            BUILD_BYPRODUCTS ${dir}/quorvel)
        if(stack_of)
            add_dependencies(variant-${name} variant-${stack_of})
        endif()
    endif()
    set_property(TARGET variant-${name} PROPERTY QUORVEL_TOOL ${tool})
    if(variant_THIS_BUILD)
        return()
    endif()

    set(run_options "")
    if(runner)
        list(APPEND run_options RUNNER ${runner})
    endif()
    if(variant_STATIC)
        list(APPEND run_options STATIC)
    endif()
    if(address IN_LIST variant_SANITIZERS)
        # The sanitizer runtime must be the first library of the process.
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
            OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
        list(APPEND run_options PRELOAD_FIRST ${asan_runtime})
    endif()
    quorvel_harness_run(${name} TOOL ${tool} ${stack_args} ${run_options} PREFIX ${name}. LABEL ${variant_LABEL}
        FILTER ${tests})
    if(NOT variant_SANITIZERS)
        add_hardening_test(${name}.hardening ${tool} ${dir} ${variant_STATIC})
        set_tests_properties(${name}.hardening PROPERTIES LABELS ${variant_LABEL})
    endif()
endfunction()

# quorvel_variant_tool(NAME OUT): the path of the declared variant NAME's tool
# (tests/vm/kernel-table's tool names), or "" where it is left out.
function(quorvel_variant_tool name out)
    set(tool "")
    if(TARGET variant-${name})
        get_property(tool TARGET variant-${name} PROPERTY QUORVEL_TOOL)
    endif()
    set(${out} "${tool}" PARENT_SCOPE)
endfunction()

# quorvel_row_first_tool(ROW VARIANT_OUT TOOL_OUT): the first variant a
# kernel row names and its tool's path (TOOL_OUT "" where it is left out),
# for the suites that boot a row with one tool.
function(quorvel_row_first_tool row variant_out tool_out)
    list(GET row_${row}_tools 0 variant)
    quorvel_variant_tool(${variant} tool)
    set(${variant_out} ${variant} PARENT_SCOPE)
    set(${tool_out} "${tool}" PARENT_SCOPE)
endfunction()

# This host's arch is the table's amd64: the kernel rows name its tools so.
quorvel_variant(amd64 ARCH amd64 THIS_BUILD)
quorvel_variant(armel TRIPLE arm-linux-gnueabi RUNNER QEMU_ARM LABEL variants)
quorvel_variant(armhf ARCH armhf RUNNER QEMU_ARM LABEL variants)
quorvel_variant(amd64-static ARCH amd64 STATIC LABEL variants)
quorvel_variant(armel-static TRIPLE arm-linux-gnueabi STATIC RUNNER QEMU_ARM STACK_OF armel LABEL variants)
quorvel_variant(armhf-static ARCH armhf STATIC RUNNER QEMU_ARM STACK_OF armhf LABEL variants)
quorvel_variant(clang ARCH amd64 COMPILER QUORVEL_CLANGXX LABEL variants)
quorvel_variant(sanitize ARCH amd64 SANITIZERS address undefined LABEL sanitize)

# memcheck: this build's tool, every case under valgrind (any error shows as
# exit status 99, the report goes to memcheck.log), and an accepted request
# that must allocate nothing.
find_program(VALGRIND valgrind)
if(VALGRIND)
    quorvel_harness_run(memcheck ${own_tool} ${own_stack} ${own_static}
        RUNNER "${checks}/memcheck-runner ${VALGRIND} ${CMAKE_CURRENT_BINARY_DIR}/memcheck.log"
        PREFIX memcheck. LABEL memcheck FILTER ${exclude_documents_and_stack_filter})
    add_test(NAME memcheck.accepted-request-allocates-nothing
        COMMAND ${checks}/check-no-allocation ${VALGRIND} $<TARGET_FILE:quorvel> $<TARGET_FILE:emulated-irda>)
    set_tests_properties(memcheck.accepted-request-allocates-nothing PROPERTIES LABELS memcheck)
endif()

# The command-line fuzzer (libFuzzer, clang's), a project of its own.
if(QUORVEL_HAVE_LIBFUZZER)
    set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
    string(REPLACE ";" "|" logic_sources "${QUORVEL_LOGIC_SOURCES}")
    ExternalProject_Add(command-line-fuzzer
        SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz
        BINARY_DIR ${fuzz_dir}
        LIST_SEPARATOR |
        CMAKE_ARGS -DCMAKE_CXX_COMPILER=${QUORVEL_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                   -DQUORVEL_LOGIC_SOURCES=${logic_sources}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${fuzz_dir}/command-line-fuzzer)
    set(QUORVEL_FUZZ_RUNS 200000 CACHE STRING "Inputs the fuzz test runs")
    # New inputs go to a scratch folder; the committed seeds are only read.
    file(MAKE_DIRECTORY ${fuzz_dir}/found)
    add_test(NAME fuzz-command-line
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                ${fuzz_dir}/command-line-fuzzer -runs=${QUORVEL_FUZZ_RUNS} -seed=1 -max_len=512
                -print_final_stats=1 -artifact_prefix=${fuzz_dir}/ ${fuzz_dir}/found ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
    set_tests_properties(fuzz-command-line PROPERTIES TIMEOUT 900 LABELS sanitize)
endif()
# The seeds name the models and limits of the tests' table.
include(${CMAKE_CURRENT_SOURCE_DIR}/expected/expected.cmake)
quorvel_expected_seed_check(fuzz-seeds-match-the-table ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
set_tests_properties(fuzz-seeds-match-the-table PROPERTIES LABELS sanitize)
