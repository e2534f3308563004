# CMake generated Testfile for 
# Source directory: /work/wt-structure/tests/host
# Build directory: /work/wt-structure/build-release/tests/host
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt-structure/build-release/tests/host/orvo_host_tests_include.cmake")
add_test([=[host.secret_store.keyring]=] "/work/wt-structure/tests/host/with-keyring.sh" "/work/wt-structure/build-release/tests/host/orvo_secret_tests" "--gtest_filter=LibsecretStoreKeyring.*")
set_tests_properties([=[host.secret_store.keyring]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt-structure/tests/host/CMakeLists.txt;11;add_test;/work/wt-structure/tests/host/CMakeLists.txt;0;")
add_test([=[host.secret_store.unavailable]=] "/work/wt-structure/build-release/tests/host/orvo_secret_tests" "--gtest_filter=LibsecretStoreUnavailable.*")
set_tests_properties([=[host.secret_store.unavailable]=] PROPERTIES  ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/orvo-no-bus" _BACKTRACE_TRIPLES "/work/wt-structure/tests/host/CMakeLists.txt;14;add_test;/work/wt-structure/tests/host/CMakeLists.txt;0;")
