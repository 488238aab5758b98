# Run by cpack on the staged files before they are packed: strip the binary
# as dh_strip does and compress the manual page and changelog as dh_compress
# does (gzip -9n: no name, no time stamp).
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(file MATCHES "/sbin/quorvel$")
        execute_process(COMMAND ${CPACK_QUORVEL_STRIP} --remove-section=.comment --remove-section=.note
            ${file} COMMAND_ERROR_IS_FATAL ANY)
    elseif(file MATCHES "/man/man8/quorvel\\.8$" OR file MATCHES "/doc/quorvel/changelog$")
        execute_process(COMMAND gzip -9n ${file} COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
