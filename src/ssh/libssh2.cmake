# libssh2 1.11.1 or newer as the target orvo_libssh2, and ORVO_LIBSSH2_TEXT, the line the
# programs' --version prints about it. In order of choice:
#   -DORVO_LIBSSH2_PREFIX=DIR  another build (DIR/include/libssh2.h, DIR/lib/libssh2.a or .so)
#   the system's libssh2, when it is new enough
#   Debian 13's source package, built static into ORVO_LIBSSH2_DIR by scripts/build-libssh2.sh
set(ORVO_LIBSSH2_MIN 1.11.1)
set(ORVO_LIBSSH2_PREFIX "" CACHE PATH "A libssh2 build to use instead of the system's or Debian 13's")
set(ORVO_LIBSSH2_DIR "${CMAKE_BINARY_DIR}/libssh2" CACHE PATH
    "Where libssh2 from Debian 13's source package is built (kept across builds)")

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)

function(orvo_libssh2_header_version header out)
  file(STRINGS ${header} line REGEX "^#define LIBSSH2_VERSION +\"")
  string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" version "${line}")
  set(${out} ${version} PARENT_SCOPE)
endfunction()

# A static libssh2 with its OpenSSL backend; its symbols stay inside the programs.
function(orvo_libssh2_from_prefix prefix)
  find_path(include libssh2.h PATHS ${prefix}/include NO_DEFAULT_PATH NO_CACHE REQUIRED)
  find_library(library NAMES libssh2.a ssh2 PATHS ${prefix}/lib ${prefix}/lib64 NO_DEFAULT_PATH NO_CACHE REQUIRED)
  orvo_libssh2_header_version(${include}/libssh2.h version)
  if(version VERSION_LESS ORVO_LIBSSH2_MIN)
    message(FATAL_ERROR "${prefix} holds libssh2 ${version}; ${ORVO_LIBSSH2_MIN} or newer is needed")
  endif()
  add_library(orvo_libssh2 INTERFACE)
  target_include_directories(orvo_libssh2 SYSTEM BEFORE INTERFACE ${include})
  target_link_libraries(orvo_libssh2 INTERFACE ${library} PkgConfig::LIBCRYPTO)
  if(library MATCHES "\\.a$")
    # The package says why libssh2 is inside the programs (packaging/packaging.cmake).
    set_property(GLOBAL PROPERTY ORVO_LIBSSH2_STATIC TRUE)
  endif()
  set(ORVO_LIBSSH2_VERSION ${version} PARENT_SCOPE)
endfunction()

if(ORVO_LIBSSH2_PREFIX)
  orvo_libssh2_from_prefix(${ORVO_LIBSSH2_PREFIX})
  set(ORVO_LIBSSH2_TEXT "libssh2 ${ORVO_LIBSSH2_VERSION} (${ORVO_LIBSSH2_PREFIX})")
else()
  pkg_check_modules(SYSTEM_LIBSSH2 QUIET IMPORTED_TARGET libssh2>=${ORVO_LIBSSH2_MIN})
  if(SYSTEM_LIBSSH2_FOUND)
    add_library(orvo_libssh2 INTERFACE)
    target_link_libraries(orvo_libssh2 INTERFACE PkgConfig::SYSTEM_LIBSSH2)
    set(ORVO_LIBSSH2_TEXT "libssh2 ${SYSTEM_LIBSSH2_VERSION} (system)")
  else()
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../scripts/build-libssh2.sh ${ORVO_LIBSSH2_DIR}
                    RESULT_VARIABLE built)
    if(NOT built EQUAL 0)
      message(FATAL_ERROR "libssh2 ${ORVO_LIBSSH2_MIN} could not be built from Debian 13's source package; "
                          "set ORVO_LIBSSH2_PREFIX to a libssh2 build instead")
    endif()
    orvo_libssh2_from_prefix(${ORVO_LIBSSH2_DIR})
    file(STRINGS ${ORVO_LIBSSH2_DIR}/debian-revision revision LIMIT_COUNT 1)
    set(ORVO_LIBSSH2_TEXT "libssh2 ${ORVO_LIBSSH2_VERSION} (Debian ${revision}, static)")
  endif()
endif()
