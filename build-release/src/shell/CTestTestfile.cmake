# CMake generated Testfile for 
# Source directory: /work/wt-structure/src/shell
# Build directory: /work/wt-structure/build-release/src/shell
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
