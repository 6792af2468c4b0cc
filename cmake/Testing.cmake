# tessaline_add_test(<name> SOURCES <files...> LIBS <targets...> LABEL unit|gui|integration [TIMEOUT s])
#
# Every test runs on the offscreen platform with its own HOME, settings store and
# temporary folder under the build tree, so no test sees the user's settings or
# another test's files, and nothing needs a display. A warm converter worker that a test
# starts leaves soon after the test instead of idling for a minute.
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
    add_test(NAME ${name} COMMAND ${name})
    set(sandbox ${CMAKE_BINARY_DIR}/test-sandbox/${name})
    file(MAKE_DIRECTORY ${sandbox}/home ${sandbox}/config ${sandbox}/tmp ${sandbox}/cache ${sandbox}/runtime)
    file(CHMOD ${sandbox}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set_tests_properties(${name} PROPERTIES
        LABELS "${T_LABEL}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${sandbox}/home;XDG_CONFIG_HOME=${sandbox}/config;XDG_CACHE_HOME=${sandbox}/cache;XDG_RUNTIME_DIR=${sandbox}/runtime;TMPDIR=${sandbox}/tmp;TESSALINE_TEST_SANDBOX=${sandbox};TESSALINE_WORKER_IDLE_SECONDS=15;ASAN_OPTIONS=detect_leaks=0")
endfunction()
