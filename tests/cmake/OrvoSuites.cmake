# orvo_discover_suites(<target> <prefix> [TIMEOUT <s>])
#
# Registers one CTest entry per GoogleTest suite of <target>, named <prefix>.<Suite>, found
# by running the test program after each build (like gtest_discover_tests, but per suite:
# a suite's tests share what SetUpTestSuite starts, e.g. one simulated device per process).
# Parameterised suites are named without their instantiation prefix ("Modes/Dropped" runs
# as <prefix>.Dropped). A new suite needs no CMake edit.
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
  set(text "")
  foreach(name IN LISTS names)
    string(APPEND text "add_test([=[${PREFIX}.${name}]=] [=[${EXE}]=] [=[--gtest_filter=${filter_${name}}]=])\n")
    string(APPEND text "set_tests_properties([=[${PREFIX}.${name}]=] PROPERTIES TIMEOUT ${TIMEOUT})\n")
  endforeach()
  file(WRITE "${OUT}" "${text}")
  return()
endif()

set(ORVO_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(orvo_discover_suites target prefix)
  cmake_parse_arguments(arg "" "TIMEOUT" "" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D PREFIX=${prefix}
            -D TIMEOUT=${arg_TIMEOUT} -D OUT=${out}
            -P ${ORVO_SUITES_SCRIPT}
    BYPRODUCTS ${out}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [=[${out}]=])\n  include([=[${out}]=])\nelse()\n"
    "  add_test([=[${prefix}.NOT_BUILT]=] [=[${CMAKE_COMMAND}]=] -E false)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
