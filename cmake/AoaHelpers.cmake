# Shared build settings and the helpers every component uses.

# Warnings for our own code only (third-party headers come in as SYSTEM).
add_library(aoa_warnings INTERFACE)
target_compile_options(aoa_warnings INTERFACE -Wall -Wextra -Werror)
add_library(aoa::warnings ALIAS aoa_warnings)

# The programs of the tests labelled "concurrency", which CI also runs under ThreadSanitizer.
add_custom_target(concurrency_tests)

# aoa_add_unit_test(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest program, its cases registered with CTest one by one at test time.
function(aoa_add_unit_test)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main aoa::warnings)
    target_compile_definitions(${ARG_NAME} PRIVATE AOA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                   AOA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    set(labels unit ${ARG_LABELS})
    if("concurrency" IN_LIST ARG_LABELS)
        add_dependencies(concurrency_tests ${ARG_NAME})
    endif()
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS unit
                         WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    # A list-valued property does not survive the discovery script; set the labels afterwards.
    if(ARG_LABELS)
        set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_labels.cmake")
        file(WRITE "${label_file}"
             "if(${ARG_NAME}_TESTS)\n  set_tests_properties(\${${ARG_NAME}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
    endif()
endfunction()

# aoa_add_benchmark(NAME name SOURCES ... [LIBS ...])
function(aoa_add_benchmark)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark aoa::warnings)
endfunction()

# aoa_add_fuzzer(NAME name SOURCES ... [LIBS ...])
# A libFuzzer target; built only in a clang build with AOA_BUILD_FUZZ.
function(aoa_add_fuzzer)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} aoa::warnings)
endfunction()
