# orvo_test_program(<name> [LIBRARIES lib...] [DEFINITIONS def...] [LABELS label...]
#                   [LAUNCHER command...] [TIMEOUT seconds])
#
# The tests of one folder under tests/, which mirrors the folder of src/ it tests: the program
# orvo_<name>_tests from every *_test.cpp in the calling folder (with the shared helpers of
# tests/common), one CTest entry per GoogleTest suite, named <name>.<Suite>, and one per
# *_test.sh script there, named <name>.<script> (run with ORVO_APP, ORVO_BRIDGE,
# ORVO_DEVICE_SCRIPT and ORVO_VERSION in its environment). A new test file, suite or script
# needs no CMake edit. LABELS mark every entry (e.g. "device" for suites that start the
# simulated device); LAUNCHER runs the test program through a command (a set-up script).
#
# Suites are found by running the test program after each build (like gtest_discover_tests,
# but per suite: a suite's tests share what SetUpTestSuite starts, e.g. one simulated device
# per process). Parameterised suites are named without their instantiation prefix
# ("Modes/Dropped" runs as <name>.Dropped).
#
# A test program or script that exits with 77 was skipped (tests/common/skipped_exit.cpp: a run
# without failures in which some test called GTEST_SKIP): ctest counts it as not run, and
# scripts/test.sh reports the number.
#
# This file is also the discovery script itself, run with cmake -P after the build.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  execute_process(COMMAND "${EXE}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc})")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    # Suite lines start in column 0 and end with "." (a comment may follow).
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( *#.*)?$")
      set(full "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^.*/" "" name "${full}")
      if(NOT name IN_LIST names)
        list(APPEND names "${name}")
        set(filter_${name} "${full}.*")
      else()
        set(filter_${name} "${filter_${name}}:${full}.*")
      endif()
    endif()
  endforeach()
  string(REPLACE "|" ";" launcher "${LAUNCHER}")
  set(command "")
  foreach(part IN LISTS launcher)
    string(APPEND command "[=[${part}]=] ")
  endforeach()
  set(text "")
  foreach(name IN LISTS names)
    string(APPEND text "add_test([=[${PREFIX}.${name}]=] ${command}[=[${EXE}]=] [=[--gtest_filter=${filter_${name}}]=])\n")
    string(APPEND text "set_tests_properties([=[${PREFIX}.${name}]=] PROPERTIES TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE 77)\n")
    if(NOT LABELS STREQUAL "")
      string(REPLACE "|" ";" labels "${LABELS}")
      string(APPEND text "set_tests_properties([=[${PREFIX}.${name}]=] PROPERTIES LABELS [=[${labels}]=])\n")
    endif()
  endforeach()
  file(WRITE "${OUT}" "${text}")
  return()
endif()

set(ORVO_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(ORVO_SKIPPED_EXIT_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../common/skipped_exit.cpp)

function(orvo_test_program name)
  cmake_parse_arguments(arg "" "TIMEOUT" "LIBRARIES;DEFINITIONS;LABELS;LAUNCHER" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.sh)

  foreach(script IN LISTS scripts)
    get_filename_component(script_name ${script} NAME_WE)
    string(REGEX REPLACE "_test$" "" script_name ${script_name})
    add_test(NAME ${name}.${script_name} COMMAND ${script})
    set(environment "ORVO_DEVICE_SCRIPT=${PROJECT_SOURCE_DIR}/tests/device/orvo_device.py"
                    "ORVO_VERSION=${PROJECT_VERSION}")
    if(TARGET orvo-bridge)
      list(APPEND environment "ORVO_BRIDGE=$<TARGET_FILE:orvo-bridge>")
    endif()
    if(TARGET orvo-support-app)
      list(APPEND environment "ORVO_APP=$<TARGET_FILE:orvo-support-app>")
    endif()
    set_tests_properties(${name}.${script_name} PROPERTIES TIMEOUT ${arg_TIMEOUT} SKIP_RETURN_CODE 77
                         ENVIRONMENT "${environment}")
    if(arg_LABELS)
      set_tests_properties(${name}.${script_name} PROPERTIES LABELS "${arg_LABELS}")
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()

  set(target orvo_${name}_tests)
  add_executable(${target} ${sources} ${ORVO_SKIPPED_EXIT_SOURCE})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} orvo_test_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  string(REPLACE ";" "|" launcher "${arg_LAUNCHER}")
  string(REPLACE ";" "|" labels "${arg_LABELS}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D PREFIX=${name}
            -D TIMEOUT=${arg_TIMEOUT} -D "LABELS=${labels}" -D "LAUNCHER=${launcher}" -D OUT=${out}
            -P ${ORVO_SUITES_SCRIPT}
    BYPRODUCTS ${out}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [=[${out}]=])\n  include([=[${out}]=])\nelse()\n"
    "  add_test([=[${name}.NOT_BUILT]=] [=[${CMAKE_COMMAND}]=] -E false)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
