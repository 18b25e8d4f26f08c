# The Debian package: `cpack -G DEB` in the build folder writes
# tavro_<version>_<arch>.deb there. Its dependencies are computed from the
# binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME tavro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tavro developers <devel@tavro.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "downloads the ftp:// links of Internet shortcuts dropped in a folder")
# The summary becomes the first line of the package's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tavro sits in the notification area and watches a folder for
Internet-shortcut files (*.URL) that hold ftp:// links. It keeps the links
in a queue that survives restarts and fetches the files one at a time over
FTP, with retries. Without a display it runs headless, also as a systemd
user service. tavro-ftp runs the same FTP client on the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_TAVRO_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStrip.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a Qt platform plugin, which no binary links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-qpa-plugins)
set(CPACK_GENERATOR DEB)
include(CPack)

# What every Debian package holds in its doc folder: the copyright in the
# machine-readable format and the changelog, compressed as dpkg expects
# (changelog.gz: the package is native, its version has no Debian
# revision). The lintian overrides say why a text keeps its spelling.
set(TAVRO_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${TAVRO_CHANGELOG_GZ}
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/docs/package/changelog > ${TAVRO_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/package/changelog
  VERBATIM)
add_custom_target(tavro_changelog ALL DEPENDS ${TAVRO_CHANGELOG_GZ})
install(FILES ${CMAKE_SOURCE_DIR}/docs/package/copyright ${TAVRO_CHANGELOG_GZ}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavro)
install(FILES ${CMAKE_SOURCE_DIR}/docs/package/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tavro)
