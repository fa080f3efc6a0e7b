# The Debian package (cpack -G DEB, run by scripts/package). Name and version come from
# Install.cmake and project(); Depends are what dpkg-shlibdeps finds for the two
# binaries plus what they start at run time.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TARNWICK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "The Tarnwick developers <developers@tarnwick.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk space of Windows servers in one table")
# The summary above is the first line; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tarnwick reads a plain-text list of Windows servers and shows in one table how
full their drives are: it asks each server's administrative drive shares (C$,
D$ ...) over SMB 2 and 3 for free and total space, file system and volume
label, and lists the drives that run low on space. Logons use the user's
Kerberos ticket, or NTLM with a password asked once per run.
.
The package also holds tarnwick-probe, the same probe from the command line,
for scripts and monitoring systems.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tarnwick.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# NTLM logons go through the GSSAPI mechanism; "Edit Server List" opens the list with xdg-open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gss-ntlmssp, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${TARNWICK_SYSTEM_LIST}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
# One package of both components: the program, and what only the package installs.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb)
include(CPack)
