# The Debian package (cpack -G DEB, or scripts/package.sh): the five programs with their manual
# pages and bash completions, the user guide, the demo's example files and an example registry
# file. The runtime dependencies come from dpkg-shlibdeps; the version is the project's.
set(CMAKE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/dravensil)
set(DRAVENSIL_MAINTAINER "Dravensil developers <dravensil@example.org>")

# The user guide for integrators, with its picture beside it; the README and the developer
# guide point at the sources and stay with them.
install(FILES docs/user-guide.md docs/status-window.png
        ${PROJECT_BINARY_DIR}/packaging/changelog.gz packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/demo-devices.toml examples/demo-field.toml examples/registry.ini
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# A native package's changelog, dated by SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP DRAVENSIL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
    VERBATIM)
add_custom_target(dravensil-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dravensil)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Dravensil developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "serial communication driver of the Kestrova monitoring host")
# The long description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Dravensil runs beside the Kestrova SCADA/HMI host, polls the field devices of
the host's device table over serial lines as a Modbus RTU master behind a
two-byte radio-modem prefix, stores their values and online state into the
table, carries out the host's writes and shows a small status window.

The package holds the driver (dravensil, with dravensil --check for the
set-up), the device table tool (dravensil-table), the type file tool
(dravensil-selftype), a stand-in for the host's windows (dravensil-host) and a
simulated field of Modbus slaves on pseudo-terminals (fieldsim).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DRAVENSIL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
