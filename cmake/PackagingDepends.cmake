# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack before it makes the package (cmake/Packaging.cmake): adds what the programs,
# the converter and its engine link to the dependencies, as dpkg-shlibdeps names them.
set(work ${CPACK_PACKAGE_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${work})
# dpkg-shlibdeps works in a source package's folder; an empty control file is enough.
file(MAKE_DIRECTORY ${work}/debian)
file(TOUCH ${work}/debian/control)
set(search_dirs)
foreach(program IN LISTS TESSALINE_PACKAGED_PROGRAMS)
    get_filename_component(dir ${program} DIRECTORY)
    list(APPEND search_dirs -l${dir})
endforeach()
list(REMOVE_DUPLICATES search_dirs)
execute_process(
    COMMAND dpkg-shlibdeps -O --ignore-missing-info ${search_dirs} ${TESSALINE_PACKAGED_PROGRAMS}
    WORKING_DIRECTORY ${work}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE found
    ERROR_VARIABLE complaint)
if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps on the programs failed: ${complaint}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" found "${found}")
string(STRIP "${found}" found)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${found}")
