# The other variants of the tool, each a build of the project of its own
# (ExternalProject) whose compiler is here: the 32-bit ARM tools (armel,
# armhf), dynamic and static, this host's tool static and built by clang,
# and one with AddressSanitizer and UndefinedBehaviorSanitizer. Each runs the
# case table under its runner (qemu-user for ARM) and, but the sanitized one,
# the hardening check. Also the memcheck run of this build's tool, and the
# fuzzer and its seeds. Included by tests/CMakeLists.txt for the lab, whose
# programs (compilers, qemu-arm, valgrind) it has looked for.
# Sets QUORVEL_VARIANT_<name>_TOOL for the real-kernel legs (vm/).
include(ExternalProject)

# name|label|arguments of its configure, separated by "|" (a toolchain file
# means a target of its own, with its own emulated stack)
set(variants
    "armel|variants|-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-linux-gnueabi.cmake"
    "armhf|variants|-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-linux-gnueabihf.cmake"
    "native-static|variants|-DQUORVEL_STATIC=ON"
    "armel-static|variants|-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-linux-gnueabi.cmake|-DQUORVEL_STATIC=ON"
    "armhf-static|variants|-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-linux-gnueabihf.cmake|-DQUORVEL_STATIC=ON"
    "clang|variants|-DCMAKE_CXX_COMPILER=clang++"
    # The sanitizers' runtime checks stand in for the hardening, which would
    # only get in their way.
    "sanitize|sanitize|-DCMAKE_BUILD_TYPE=RelWithDebInfo|-DQUORVEL_HARDEN_FLAGS=|-DQUORVEL_HARDEN_LINK_FLAGS=|-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer|-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
)
foreach(entry IN LISTS variants)
    string(REPLACE "|" ";" fields "${entry}")
    list(POP_FRONT fields name label)
    set(args -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=${QUORVEL_WERROR} -DQUORVEL_FULL_TESTS=OFF ${fields})
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/variants/${name})

    # Whose compiler and runner are not here is left out (the lab's message
    # names them).
    set(missing "")
    set(runner "")
    set(targets quorvel)
    set(abi ${name})
    set(own_stack OFF)
    if(entry MATCHES "arm-linux-(gnueabihf|gnueabi)\\.cmake")
        set(triple arm-linux-${CMAKE_MATCH_1})
        if(NOT QUORVEL_${triple}_CXX OR NOT QEMU_ARM)
            set(missing ON)
        endif()
        set(runner "--runner=${QEMU_ARM} -L /usr/${triple}")
        string(REGEX REPLACE "-static$" "" abi ${name})
        if(abi STREQUAL name)
            set(targets quorvel emulated-irda stack-probe) # the static tool takes the dynamic one's
            set(own_stack ON)
        endif()
        set(stack ${CMAKE_CURRENT_BINARY_DIR}/variants/${abi}/tests/stack)
        set(stack_args --stack=${stack}/libemulated-irda.so --probe=${stack}/stack-probe)
    else()
        list(APPEND args -DBUILD_TESTING=OFF)
        set(stack_args --stack=$<TARGET_FILE:emulated-irda> --probe=$<TARGET_FILE:stack-probe>)
        if(name STREQUAL "clang" AND NOT QUORVEL_CLANGXX)
            set(missing ON)
        endif()
    endif()
    if(missing)
        continue()
    endif()

    list(JOIN targets " " target_words)
    ExternalProject_Add(variant-${name}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${dir}
        CMAKE_ARGS ${args}
        BUILD_COMMAND ${CMAKE_COMMAND} --build ${dir} --target ${targets}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${dir}/quorvel)
    if(NOT abi STREQUAL name AND TARGET variant-${abi})
        add_dependencies(variant-${name} variant-${abi}) # its stack
    endif()
    set(tool ${dir}/quorvel)
    set(QUORVEL_VARIANT_${name}_TOOL ${tool})

    list(APPEND QUORVEL_HARNESS_RUNS ${name})
    set(QUORVEL_HARNESS_${name}_PREFIX ${name}.)
    set(QUORVEL_HARNESS_${name}_LABEL ${label})
    set(QUORVEL_HARNESS_${name}_ARGS --tool=${tool} ${stack_args} --source=${PROJECT_SOURCE_DIR} ${runner})
    # The stack's own tests run once for each build of it, with its dynamic tool.
    if(own_stack)
        set(QUORVEL_HARNESS_${name}_FILTER ${QUORVEL_HARNESS_FILTER_WITH_STACK})
    else()
        set(QUORVEL_HARNESS_${name}_FILTER ${QUORVEL_HARNESS_FILTER_TOOL_ONLY})
    endif()
    set(static OFF)
    if(name MATCHES "-static$")
        set(static ON)
        set(QUORVEL_HARNESS_${name}_STATIC ON)
        list(APPEND QUORVEL_HARNESS_${name}_ARGS --static)
    endif()
    if(name STREQUAL "sanitize")
        # The sanitizer runtime must be the first library of the process.
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
            OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
        list(APPEND QUORVEL_HARNESS_${name}_ARGS --preload-first=${asan_runtime})
    else()
        add_hardening_test(${name}.hardening ${tool} ${dir} ${static})
        set_tests_properties(${name}.hardening PROPERTIES LABELS ${label})
    endif()
endforeach()

# memcheck: this build's tool, every case under valgrind (any error shows as
# exit status 99, the report goes to memcheck.log), and an accepted request
# that must allocate nothing.
find_program(VALGRIND valgrind)
if(VALGRIND)
    list(APPEND QUORVEL_HARNESS_RUNS memcheck)
    set(QUORVEL_HARNESS_memcheck_PREFIX memcheck.)
    set(QUORVEL_HARNESS_memcheck_LABEL memcheck)
    set(QUORVEL_HARNESS_memcheck_FILTER ${QUORVEL_HARNESS_FILTER_TOOL_ONLY})
    set(QUORVEL_HARNESS_memcheck_ARGS ${harness_args}
        "--runner=${checks}/memcheck-runner ${VALGRIND} ${CMAKE_CURRENT_BINARY_DIR}/memcheck.log")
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
