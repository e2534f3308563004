# CMake generated Testfile for 
# Source directory: /work/wt-structure/tests/core
# Build directory: /work/wt-structure/build-release/tests/core
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-structure/build-release/tests/core/core_tests_include.cmake")
add_test([=[core.Secrets]=] "/work/wt-structure/tests/core/secrets_test.sh" "/work/wt-structure/build-release/src/orvo-bridge" "/work/wt-structure/tests/device/orvo_device.py")
set_tests_properties([=[core.Secrets]=] PROPERTIES  TIMEOUT "120" _BACKTRACE_TRIPLES "/work/wt-structure/tests/core/CMakeLists.txt;19;add_test;/work/wt-structure/tests/core/CMakeLists.txt;0;")
