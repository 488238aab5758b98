# quorvel_data_lines(FILE COMMENT VARIABLE): the lines of one of the
# project's data files (the tool's model table, the tests' table) as a list
# in VARIABLE, each comment (COMMENT, a regular expression, to the line's
# end) emptied but its line kept, so that an entry's position is its line
# number. A change to FILE configures the build again. Characters that
# CMake's lists would take apart belong in no entry: FILE with one is refused.
include_guard(GLOBAL)

function(quorvel_data_lines file comment variable)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} text)
    string(REGEX REPLACE "${comment}[^\n]*" "" text "${text}")
    if(text MATCHES "[][;\\\\]")
        message(FATAL_ERROR "${file}: a ';', '\\', '[' or ']' is no part of any entry")
    endif()
    string(REPLACE "\n" ";" lines "${text}")
    set(${variable} "${lines}" PARENT_SCOPE)
endfunction()
