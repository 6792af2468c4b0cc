# SPDX-License-Identifier: GPL-3.0-or-later
# tessaline_add_test(<name> SOURCES <files...> LIBS <targets...> LABEL unit|gui|integration [TIMEOUT s])
#
# Every test runs on the offscreen platform, through tessaline_test_launcher
# (tests/support/test_launcher.cpp): its own HOME, settings store, temporary and runtime
# folders under the build tree, made afresh for each run, so no test sees the user's
# settings, another test's files or an earlier run's, and nothing needs a display. The warm
# converter workers a test starts are stopped when it ends.
#
# Built for Windows on Linux, the tests run under Wine (the toolchain's emulator) in a prefix of
# the build's own, with the label "windows". Wine hands a program none of the variables whose
# names begin with QT_; it passes WINEQT_... on without the WINE.
if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(TESSALINE_WINE_ENVIRONMENT
        "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
        "WINEDEBUG=-all"
        # No Mono, no Gecko: neither is needed and both would be fetched from the network.
        "WINEDLLOVERRIDES=mscoree,mshtml=")
    set(tessaline_test_environment ${TESSALINE_WINE_ENVIRONMENT}
        "WINEQT_QPA_PLATFORM=offscreen"
        # Qt's test output would go to the debugger otherwise.
        "WINEQT_FORCE_STDERR_LOGGING=1"
        # Offscreen draws its text with the fonts of this folder.
        "WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu")
else()
    set(tessaline_test_environment "QT_QPA_PLATFORM=offscreen")
endif()

function(tessaline_add_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE tessaline_defaults ${T_LIBS})
    add_dependencies(${name} tessaline_test_launcher)
    add_test(NAME ${name}
        COMMAND tessaline_test_launcher ${CMAKE_BINARY_DIR}/test-sandbox/${name} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABEL}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${tessaline_test_environment};TESSALINE_WORKER_IDLE_SECONDS=15;ASAN_OPTIONS=detect_leaks=0")
    if(TESSALINE_WINE_ENVIRONMENT)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL};windows" FIXTURES_REQUIRED wine)
        # A static Qt links the platforms named; it has no effect on a program without Qt Gui.
        qt_import_plugins(${name} INCLUDE Qt6::QOffscreenIntegrationPlugin)
    endif()
endfunction()
