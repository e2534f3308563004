# CMake generated Testfile for 
# Source directory: /work/wt-structure
# Build directory: /work/wt-structure/build-release
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("src")
subdirs("src/host")
subdirs("src/assets")
subdirs("src/shell")
subdirs("tests/base")
subdirs("tests/core")
subdirs("tests/host")
subdirs("tests/shell")
subdirs("bench")
