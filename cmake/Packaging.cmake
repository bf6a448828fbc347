# The Debian package korvan-veltaro_<version>_<arch>.deb, made by `cpack -G DEB` in a
# build folder (scripts/package.sh). It holds whatever the install rules put under the
# prefix, so a program that gains an install rule is in the package without being listed
# here; its dependencies come from the libraries the programs link (dpkg-shlibdeps).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvan-veltaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvan Veltaro developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for AC drives on a Modbus serial line")
set(CPACK_PACKAGE_DESCRIPTION
"A desktop tool with which a technician commissions, tests and watches AC
drives over an RS-485 serial line, the PC being the Modbus master (ASCII or
RTU framing). It shows live drive status with indicator lamps, sends run,
stop, jog and reset commands, reads and writes drive parameters from
per-series parameter tables, runs user-defined command sequences, copies a
drive's parameter set through its clone module, logs every frame and
computes CRC-16 and LRC.

The simulated drive korvan-veltaro-simdrive answers on a pseudo-terminal,
so the program can be learned and shown without hardware.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvan Veltaro developers <maintainers@korvan-veltaro.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time, so no linked library names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# No maintainer scripts: installing needs nothing but unpacking, and removing touches no
# user's data folder under their home.

# Debian wants every package to say who holds its copyright and what changed.
string(TIMESTAMP KV_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(KV_PACKAGE_DOC_DIR ${CMAKE_BINARY_DIR}/package-doc)
configure_file(${PROJECT_SOURCE_DIR}/data/package/changelog.in ${KV_PACKAGE_DOC_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${KV_PACKAGE_DOC_DIR}/changelog.gz
  COMMAND gzip -9 -n -k -f ${KV_PACKAGE_DOC_DIR}/changelog
  DEPENDS ${KV_PACKAGE_DOC_DIR}/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${KV_PACKAGE_DOC_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/package/copyright ${KV_PACKAGE_DOC_DIR}/changelog.gz
        DESTINATION share/doc/korvan-veltaro)

set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/CompressManPages.cmake)

include(CPack)
