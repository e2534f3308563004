# CMake generated Testfile for 
# Source directory: /work/wt-structure/src
# Build directory: /work/wt-structure/build-release/src
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
