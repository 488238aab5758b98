# The installed documents that list the dongle models, made at configure time
# from the tool's own table (src/models.inc) so that the table is written
# once: the manual page (man/quorvel.8.in -> man/quorvel.8, one row of its
# table a model) and the bash completion (completion/quorvel.in ->
# completion/quorvel, the names in the table's order), both in the build
# tree. CMake alone reads and writes them, so cross builds, Debian's and
# Buildroot's builds make them as the native one does.
# Sets QUORVEL_MAN_PAGE and QUORVEL_COMPLETION to the files made.
set(models_file ${PROJECT_SOURCE_DIR}/src/models.inc)
include(${CMAKE_CURRENT_LIST_DIR}/data-lines.cmake)
quorvel_data_lines(${models_file} "//" model_lines)
set(model_names "")
set(model_rows "")
set(line_number 0)
foreach(line IN LISTS model_lines)
    math(EXPR line_number "${line_number} + 1")
    if(line MATCHES "^[ \t]*$")
        continue()
    endif()
    # The compiler reads the same lines: one that CMake cannot read as a row
    # could be a model the documents would leave out, so none is let by; nor
    # a type with a leading 0, which C++ reads as octal.
    if(NOT line MATCHES "^[ \t]*{\"([a-z0-9_+]+)\", *(0|[1-9][0-9]*)},[ \t]*$")
        message(FATAL_ERROR "${models_file}:${line_number}: not a row {\"name\", type}: ${line}")
    endif()
    string(APPEND model_names " ${CMAKE_MATCH_1}")
    string(APPEND model_rows "${CMAKE_MATCH_1}\t${CMAKE_MATCH_2}\n")
endforeach()
if(model_names STREQUAL "")
    message(FATAL_ERROR "${models_file}: no models")
endif()
string(STRIP "${model_names}" model_names)
string(STRIP "${model_rows}" model_rows)

# quorvel_document(TEMPLATE OUTPUT MARKER VALUE): OUTPUT is TEMPLATE with its
# one MARKER replaced by VALUE. Written only when it changes, and without
# configure_file's @VAR@ expansion, which the unit names in the manual page
# (quorvel@.service) could trip.
function(quorvel_document template output marker value)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
    file(READ ${template} text)
    string(REGEX MATCHALL "${marker}" found "${text}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "${template}: ${marker} must stand once, not ${count} times")
    endif()
    string(REPLACE "${marker}" "${value}" text "${text}")
    if(EXISTS ${output})
        file(READ ${output} old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE ${output} "${text}")
endfunction()

set(QUORVEL_MAN_PAGE ${PROJECT_BINARY_DIR}/man/quorvel.8)
set(QUORVEL_COMPLETION ${PROJECT_BINARY_DIR}/completion/quorvel)
quorvel_document(${PROJECT_SOURCE_DIR}/man/quorvel.8.in ${QUORVEL_MAN_PAGE} "@QUORVEL_MODEL_ROWS@" "${model_rows}")
quorvel_document(${PROJECT_SOURCE_DIR}/completion/quorvel.in ${QUORVEL_COMPLETION} "@QUORVEL_MODEL_NAMES@"
    "${model_names}")
