# Shared build helpers: version stamping, fuzz targets and benchmark programs.

# The four-part version every deliverable carries in its file.
set(ORVANE_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")

# Stamps a four-part version into a deliverable, readable from the file without
# loading it (see platform/library/file_version.h). The top-level project's
# version is used unless VERSION gives the deliverable's own; a missing part is 0.
function(orvane_stamp_version target)
    cmake_parse_arguments(S "" "VERSION" "" ${ARGN})
    if(S_VERSION)
        string(REPLACE "." ";" own "${S_VERSION}")
    endif()
    set(index 0)
    foreach(part MAJOR MINOR PATCH TWEAK)
        if(S_VERSION)
            list(LENGTH own count)
            if(index LESS count)
                list(GET own ${index} value)
            else()
                set(value "")
            endif()
        else()
            set(value "${CMAKE_PROJECT_VERSION_${part}}")
        endif()
        if(value STREQUAL "")
            set(value 0)
        endif()
        set(ORVANE_STAMP_${part} ${value})
        math(EXPR index "${index} + 1")
    endforeach()
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_stamp.cpp)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version_stamp.cpp.in ${stamp} @ONLY)
    target_sources(${target} PRIVATE ${stamp})
endfunction()

# A libFuzzer target. Registered as a short CTest run over its committed corpus.
function(orvane_add_fuzzer name)
    cmake_parse_arguments(F "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
    if(NOT ORVANE_FUZZ)
        return()
    endif()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(NOT F_RUNS)
        set(F_RUNS 20000)
    endif()
    # Work on a copy so the run never writes into the committed corpus.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                     sh -c "rm -rf '${work}' && mkdir -p '${work}' && cp -r '${F_CORPUS}'/. '${work}'/ && exec '$<TARGET_FILE:${name}>' -runs=${F_RUNS} -max_len=8192 -rss_limit_mb=1024 -timeout=10 '${work}'")
endfunction()

# A benchmark program (not a test). With ORVANE_BENCH_NEEDING_TESTS the whole-tree build
# leaves out those that do not need the test support: ./run test's sanitizer build
# builds the rest, ./run demo's plain build (no tests, so no test support) these.
function(orvane_add_benchmark name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS})
    if(ORVANE_BENCH_NEEDING_TESTS AND NOT "orvane_test_support" IN_LIST B_LIBS)
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endfunction()
