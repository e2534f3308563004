# CMake generated Testfile for 
# Source directory: /work/wt-structure/tests/shell
# Build directory: /work/wt-structure/build-release/tests/shell
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-structure/build-release/tests/shell/orvo_shell_tests_include.cmake")
