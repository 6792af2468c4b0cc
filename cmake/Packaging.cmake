# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, made by CPack from the install rules (scripts/package.sh):
# tessaline_<version>+deb<release>_amd64.deb. Everything a Debian package carries beyond the
# program's own files (copyright, the libraries' licences, changelog, compressed manual pages)
# is added here.
# tessaline_install_man_page(<page>)
#
# Installs a manual page compressed, as Debian keeps them, with the project's version put
# in place of @PROJECT_VERSION@. Windows and macOS have no manual pages.
function(tessaline_install_man_page page)
    if(WIN32 OR APPLE)
        return()
    endif()
    get_filename_component(name ${page} NAME)
    string(REGEX MATCH "[0-9]$" section ${name})
    configure_file(${page} ${CMAKE_CURRENT_BINARY_DIR}/${name} @ONLY)
    tessaline_compressed(${CMAKE_CURRENT_BINARY_DIR}/${name} tessaline_man_${name})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

if(WIN32 OR APPLE)
    return()
endif()

# gzip -9n: the same bytes on every build (no name, no time stamp inside).
function(tessaline_compressed file target)
    add_custom_command(OUTPUT ${file}.gz
        COMMAND gzip -9nkf ${file}
        DEPENDS ${file}
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${file}.gz)
endfunction()

# A package made on Debian links that release's libraries, under their names there: its
# version (and so its file name) says which release it is for, tessaline_1.0.0+deb13_amd64.deb.
file(STRINGS /etc/os-release os_id REGEX "^ID=")
file(STRINGS /etc/os-release os_version REGEX "^VERSION_ID=")
if(os_id MATCHES "^ID=\"?debian\"?$" AND os_version MATCHES "^VERSION_ID=\"?([0-9]+)")
    set(TESSALINE_PACKAGE_VERSION ${PROJECT_VERSION}+deb${CMAKE_MATCH_1})
else()
    set(TESSALINE_PACKAGE_VERSION ${PROJECT_VERSION})
endif()

set(TESSALINE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tessaline)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright DESTINATION ${TESSALINE_DOC_DIR})
# The licences of the libraries the programs link, compressed as Debian keeps documents.
configure_file(${PROJECT_SOURCE_DIR}/THIRD-PARTY.md ${CMAKE_BINARY_DIR}/package/THIRD-PARTY.md COPYONLY)
tessaline_compressed(${CMAKE_BINARY_DIR}/package/THIRD-PARTY.md tessaline_third_party)
install(FILES ${CMAKE_BINARY_DIR}/package/THIRD-PARTY.md.gz DESTINATION ${TESSALINE_DOC_DIR})
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
tessaline_compressed(${CMAKE_BINARY_DIR}/package/changelog tessaline_changelog)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${TESSALINE_DOC_DIR})

# fonts-wine keeps its faces in Wine's own folder, which fontconfig does not search; the Windows
# look-alikes among them (not the bitmap-like system faces) are linked where it does.
set(wine_fonts ${CMAKE_INSTALL_DATADIR}/fonts/truetype/tessaline-wine)
foreach(face tahoma tahomabd symbol webdings wingding)
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${wine_fonts}\")
        file(CREATE_LINK ../../../wine/fonts/${face}.ttf
             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${wine_fonts}/${face}.ttf\" SYMBOLIC)")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${TESSALINE_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessaline <${TESSALINE_SUPPORT_EMAIL}>")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TESSALINE_WEBSITE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch converter of Word documents to PDF files")
set(CPACK_PACKAGE_DESCRIPTION "Tessaline turns .docx documents into PDF files, many at a time, with
LibreOffice doing the rendering in workers that stay started between
documents.
.
This package holds the window (tessaline), which takes documents from its
buttons, by drag and drop or from a file manager (Open With), and the
command line (tessaline-convert) for scripts and clusters.")
# Only the program files are stripped; the converter and its engine travel inside them as
# data, which strip leaves as it is.
set(CPACK_STRIP_FILES ON)
# What the programs link, as dpkg-shlibdeps names it, is added when cpack runs
# (cmake/PackagingDepends.cmake): over the installed programs and over the converter and its
# engine, which travel inside them and are unpacked at run time, where CPack's own look at the
# installed files would not see what they link. One pass over all four gives one list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# What the converter needs at run time and finds without linking it: LibreOffice's Writer
# with the engine LibreOfficeKit opens, and the faces of converter/fonts/font_substitutions.tsv.
# The window needs a platform plugin of Qt's (X11's, or offscreen), and the converter opens
# fontconfig itself to learn which fonts are installed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libreoffice-writer, libreoffice-core, qt6-qpa-plugins, libfontconfig1, \
fonts-crosextra-carlito, fonts-crosextra-caladea, fonts-liberation2, fonts-liberation, fonts-wine, \
fonts-urw-base35, fonts-comic-neue, fonts-anonymous-pro, fonts-ipafont-gothic, fonts-ipafont-mincho, \
fonts-noto-cjk")
# Arial Narrow's face, Liberation Sans Narrow, is fonts-liberation's on Debian 12 and a package of
# its own on Debian 13: the package that holds it on the system the package is made on.
execute_process(
    COMMAND dpkg-query -S /usr/share/fonts/truetype/liberation/LiberationSansNarrow-Regular.ttf
    OUTPUT_VARIABLE narrow_owner
    ERROR_QUIET)
string(REGEX REPLACE ":.*" "" narrow_owner "${narrow_owner}")
if(narrow_owner AND NOT narrow_owner STREQUAL "fonts-liberation")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${narrow_owner}")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package/depends.cmake)
file(GENERATE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT
    "set(TESSALINE_PACKAGED_PROGRAMS \"$<TARGET_FILE:tessaline>;$<TARGET_FILE:tessaline-convert>;\
$<TARGET_FILE:Quenlet>;$<TARGET_FILE:QuenletEngine>\")
include(${CMAKE_CURRENT_LIST_DIR}/PackagingDepends.cmake)
")
include(CPack)
