# Reads the table of targets (vm/targets) into variables of the including
# directory, for the variants (variants.cmake: an architecture's triple) and
# the real-kernel suites (vm/ and its subdirectories, which inherit them):
#   arches, arch_<arch>_triple                the arch lines
#   port_<port>_proof, port_<port>_patches    the port lines
#   rows, row_<row>_arch, row_<row>_port,
#   row_<row>_tools                           the kernel rows, in table order
# The configure runs again when the table changes.
set(targets_table ${CMAKE_CURRENT_LIST_DIR}/vm/targets)
file(STRINGS ${targets_table} table_lines REGEX "^(arch|kernel|port) ")
set(arches)
set(rows)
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
    else()
        list(POP_FRONT fields folder commit proof)
        set(port_${name}_proof ${proof})
        set(port_${name}_patches ${fields})
    endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${targets_table})
