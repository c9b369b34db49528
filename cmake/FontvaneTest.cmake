# fontvane_add_test(<name> LABEL <unit|gui|calc|e2e> SOURCES ... [TIMEOUT s] [LIBS ...])
# LIBS replaces the default libraries (the test support and the core library).
# Every test gets its own temporary HOME, XDG folders and settings, never the user's.
function(fontvane_add_test name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    if(NOT T_LIBS)
        set(T_LIBS fontvane_testsupport fontvane_app)
    endif()
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(scratch ${CMAKE_BINARY_DIR}/test-home/${name})
    file(MAKE_DIRECTORY ${scratch}/config ${scratch}/cache ${scratch}/data)
    file(MAKE_DIRECTORY ${scratch}/runtime)
    file(CHMOD ${scratch}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(env
        "HOME=${scratch}"
        "XDG_CONFIG_HOME=${scratch}/config"
        "XDG_CACHE_HOME=${scratch}/cache"
        "XDG_DATA_HOME=${scratch}/data"
        "XDG_RUNTIME_DIR=${scratch}/runtime"
        "FONTVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "FONTVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
    if(NOT T_LABEL STREQUAL "e2e")
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    if(T_LABEL STREQUAL "calc")
        # The plainest locale, as on a bare build machine: the office must still
        # open paths of any characters.
        list(APPEND env "LC_ALL=C")
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS ${T_LABEL}
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${env}")
endfunction()
