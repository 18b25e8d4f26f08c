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
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a Qt platform plugin, which no binary links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-qpa-plugins)
set(CPACK_GENERATOR DEB)
include(CPack)
