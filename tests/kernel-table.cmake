# Reads the kernel table (vm/kernel-table) into variables of the including
# directory, for the variants (variants.cmake: an architecture's triple) and
# the real-kernel suites (vm/ and its subdirectories, which inherit them):
#   arches, arch_<arch>_triple                the arch lines
#   port_<port>_proof, port_<port>_patches    the port lines
#   rows, row_<row>_arch, row_<row>_port,
#   row_<row>_tools                           the kernel rows, in table order
#   roles, role_<role>_rows                   the role lines
# A role names only rows of the table, and boot names one.
# The configure runs again when the table changes.
set(kernel_table ${CMAKE_CURRENT_LIST_DIR}/vm/kernel-table)
file(STRINGS ${kernel_table} table_lines REGEX "^(arch|kernel|port|role) ")
set(arches)
set(rows)
set(roles)
foreach(line IN LISTS table_lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(POP_FRONT fields kind name)
    if(kind STREQUAL "arch")
        list(GET fields 0 arch_${name}_triple)
        list(APPEND arches ${name})
    elseif(kind STREQUAL "kernel")
        list(POP_FRONT fields arch suite series port)
        list(APPEND rows ${name})
        set(row_${name}_arch ${arch})
        set(row_${name}_port ${port})
        set(row_${name}_tools ${fields})
    elseif(kind STREQUAL "port")
        list(POP_FRONT fields ref folder commit kernels proof)
        set(port_${name}_proof ${proof})
        set(port_${name}_patches ${fields})
    else()
        list(APPEND roles ${name})
        set(role_${name}_rows ${fields})
    endif()
endforeach()
foreach(role IN LISTS roles)
    foreach(row IN LISTS role_${role}_rows)
        if(NOT row IN_LIST rows)
            message(FATAL_ERROR "${kernel_table}: the role ${role} names ${row}, which is no kernel row")
        endif()
    endforeach()
endforeach()
list(LENGTH role_boot_rows boot_rows)
if(NOT boot_rows EQUAL 1)
    message(FATAL_ERROR "${kernel_table}: the role boot must name one row, not ${boot_rows}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kernel_table})
