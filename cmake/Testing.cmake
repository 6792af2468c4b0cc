# tessaline_add_test(<name> SOURCES <files...> LIBS <targets...> LABEL unit|gui|integration [TIMEOUT s])
#
# Every test runs on the offscreen platform, through tessaline_test_launcher
# (tests/support/test_launcher.cpp): its own HOME, settings store, temporary and runtime
# folders under the build tree, made afresh for each run, so no test sees the user's
# settings, another test's files or an earlier run's, and nothing needs a display. The warm
# converter workers a test starts are stopped when it ends.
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
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESSALINE_WORKER_IDLE_SECONDS=15;ASAN_OPTIONS=detect_leaks=0")
endfunction()
