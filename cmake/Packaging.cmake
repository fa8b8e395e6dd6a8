# Debian packages from the build folder, without building anything again:
#   cpack --config build/CPackConfig.cmake -B OUTDIR
# makes tolvar-hours_VERSION_ARCH.deb (component "app") and tolvar-server_VERSION_ARCH.deb
# (component "server"). Build the two programs first; installing does not build them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvar-hours)
set(CPACK_PACKAGE_VENDOR "Tolvar")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tolvar <packages@tolvar.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tolvar.example/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

set(CPACK_COMPONENTS_ALL app server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies are read from the programs by dpkg-shlibdeps; the plugins Qt loads at run
# time and the tools the maintainer scripts call are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME tolvar-hours)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION office)
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins, libqt6svg6")
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, qt6-wayland, xdg-utils")
set(CPACK_COMPONENT_APP_DESCRIPTION "Time tracking and bookkeeping for small businesses
Tolvar Hours tracks working hours with a live timer and breaks, and keeps
clients, expenses, invoices and estimates on a Tolvar Hours server. It makes
work reports, profit-and-loss statements and invoices as PDF documents.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tolvar-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "postgresql")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Backend server of Tolvar Hours
The server keeps the accounts and records of Tolvar Hours (HTTPS and JSON)
on SQLite or PostgreSQL. It runs as a systemd service under its own system
user, with its data in /var/lib/tolvar-server and its settings in
/etc/tolvar-server/tolvar-server.env.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/server/conffiles
  ${CMAKE_SOURCE_DIR}/packaging/server/postinst
  ${CMAKE_SOURCE_DIR}/packaging/server/prerm
  ${CMAKE_SOURCE_DIR}/packaging/server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# The packages built from this folder and checked (installed and purged again when run as root).
if(TOLVAR_BUILD_TESTS AND UNIX AND NOT APPLE)
  add_test(NAME packages COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-packages ${CMAKE_BINARY_DIR})
  set_tests_properties(packages PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1200)
endif()
