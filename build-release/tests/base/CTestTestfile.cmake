# CMake generated Testfile for 
# Source directory: /work/wt-structure/tests/base
# Build directory: /work/wt-structure/build-release/tests/base
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-structure/build-release/tests/base/base_tests_include.cmake")
