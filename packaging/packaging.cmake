# Install rules and the Debian package (make package).
include(GNUInstallDirs)

set(ORVO_APP_ID com.velmora.orvo-support-app)

if(TARGET orvo-support-app)
  install(TARGETS orvo-support-app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET orvo-bridge)
  install(TARGETS orvo-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/${ORVO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Icons in the hicolor theme sizes, from the generated icon set.
set(icons ${PROJECT_SOURCE_DIR}/icons)
foreach(size 32 128 256)
  set(src ${icons}/${size}x${size}.png)
  if(size EQUAL 256)
    set(src ${icons}/128x128@2x.png)
  endif()
  if(EXISTS ${src})
    install(FILES ${src} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${ORVO_APP_ID}.png)
  endif()
endforeach()
if(EXISTS ${icons}/icon.svg)
  install(FILES ${icons}/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${ORVO_APP_ID}.svg)
endif()

# Release history: the AppStream metadata and the Debian changelog name each release; their
# newest entry must be this project version (the one the programs print).
set(ORVO_METAINFO ${CMAKE_CURRENT_LIST_DIR}/${ORVO_APP_ID}.metainfo.xml)
set(ORVO_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVO_METAINFO} ${ORVO_CHANGELOG})
file(READ ${ORVO_METAINFO} metainfo)
string(REGEX MATCH "<release version=\"([^\"]+)\" date=\"([^\"]+)\"" release "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${ORVO_METAINFO}: newest release is '${CMAKE_MATCH_1}', the project is ${PROJECT_VERSION}")
endif()
set(ORVO_RELEASE_DATE ${CMAKE_MATCH_2})
file(STRINGS ${ORVO_CHANGELOG} changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^orvo-support-app \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${ORVO_CHANGELOG}: newest entry is not version ${PROJECT_VERSION}: ${changelog_head}")
endif()

install(FILES ${ORVO_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and the changelog, compressed the Debian way (gzip -9n: no name, no time stamp).
set(doc_build ${CMAKE_BINARY_DIR}/doc)
set(compressed)
foreach(page orvo-support-app orvo-bridge)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1.in ${doc_build}/${page}.1 @ONLY)
  list(APPEND compressed ${doc_build}/${page}.1.gz)
  install(FILES ${doc_build}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file(${ORVO_CHANGELOG} ${doc_build}/changelog COPYONLY)
list(APPEND compressed ${doc_build}/changelog.gz)
foreach(gz ${compressed})
  string(REGEX REPLACE "\\.gz$" "" plain ${gz})
  add_custom_command(OUTPUT ${gz} COMMAND gzip -9nf -k ${plain} DEPENDS ${plain} VERBATIM)
endforeach()
add_custom_target(orvo_docs ALL DEPENDS ${compressed})

# Copyright of everything in the package: our code, the embedded fonts and the npm packages
# whose code is in the embedded page. The changelog of a native package is changelog.gz.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${doc_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# libssh2 built in statically (Debian 12's is too old): lintian is told that this is on purpose.
get_property(libssh2_static GLOBAL PROPERTY ORVO_LIBSSH2_STATIC)
if(libssh2_static)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME orvo-support-app)
endif()

# Licences of the script components embedded in the page (CodeMirror and its helpers).
install(FILES ${PROJECT_SOURCE_DIR}/ui/licenses/codemirror/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}/codemirror)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvo-support-app)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmora support <support@velmora.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Support tool for Orvo devices: SSH maintenance commands in one window")
set(CPACK_PACKAGE_DESCRIPTION "Orvo Support App is a desktop tool for technicians who look after Orvo
devices, small Linux servers. It opens one SSH session to a device, offers a
catalogue of maintenance and diagnostic commands grouped by category, runs a
picked or typed command on the device and shows its output, ready to copy.
.
The package also contains orvo-bridge, the same backend without a window,
which reads JSON calls on standard input and answers on standard output.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_STRIP_FILES ON)
# Run-time libraries computed from the binaries by dpkg-shlibdeps; ssh-keygen makes the
# program's own key.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssh-client")
include(CPack)
