# SPDX-License-Identifier: GPL-3.0-or-later
# tessaline_install_program(<target>)
#
# Installs a program into the program folder, where the files it looks up beside itself
# live, and on Linux puts a link to it into the binary folder so that it starts by name.
function(tessaline_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${TESSALINE_PROGRAM_DIR} BUNDLE DESTINATION .)
    if(UNIX AND NOT APPLE)
        install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
            file(CREATE_LINK ../${TESSALINE_PROGRAM_DIR}/$<TARGET_FILE_NAME:${target}>
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\" SYMBOLIC)")
    endif()
endfunction()
