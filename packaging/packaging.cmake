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

# Licences of the fonts embedded in the program.
file(GLOB_RECURSE font_licences ${PROJECT_SOURCE_DIR}/ui/static/fonts/*.txt ${PROJECT_SOURCE_DIR}/ui/static/fonts/*LICENSE*)
foreach(lic ${font_licences})
  get_filename_component(family ${lic} DIRECTORY)
  get_filename_component(family ${family} NAME)
  install(FILES ${lic} DESTINATION ${CMAKE_INSTALL_DOCDIR}/fonts/${family})
endforeach()
# Licences of the script components embedded in the page (CodeMirror and its helpers).
install(FILES ${PROJECT_SOURCE_DIR}/ui/licenses/codemirror/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}/codemirror)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvo-support-app)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmora support <support@velmora.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Support tool for Orvo devices: SSH maintenance commands in one window")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_STRIP_FILES ON)
# Run-time libraries computed from the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
