# Installing kelpie where Debian puts things, and its Debian package.
#
#   cmake --install build              programs in /usr/bin, manual pages in
#                                      /usr/share/man, the documentation in
#                                      /usr/share/doc/kelpie and the commented
#                                      example site in .../examples
#   cd build && cpack -G DEB           kelpie_<version>_<arch>.deb

# Without --prefix the programs go where Debian has them.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

install(TARGETS kelpie kelpie-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed compressed, as Debian keeps them.
set(KELPIE_MAN_PAGES kelpie.1 kelpie-inspect.1 kelpie.cfg.5)
set(KELPIE_MAN_OUTPUTS)
foreach(page IN LISTS KELPIE_MAN_PAGES)
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/docs/man/${page} > ${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page}
    VERBATIM)
  list(APPEND KELPIE_MAN_OUTPUTS ${output})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(kelpie_man_pages ALL DEPENDS ${KELPIE_MAN_OUTPUTS})

file(GLOB KELPIE_DOCUMENTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES README.md ${KELPIE_DOCUMENTS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/site/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS)

set(CPACK_PACKAGE_NAME kelpie)
set(CPACK_PACKAGE_VERSION 0.32)
set(CPACK_PACKAGE_CONTACT "kelpie maintainers <kelpie@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch gateway between a UUCP mail and news site and a FidoNet system")
set(CPACK_PACKAGE_DESCRIPTION
    "kelpie executes the rmail and rnews jobs UUCP neighbours queue in the spool and turns them into FidoNet netmail and echomail packets, and turns the FidoNet netmail and echomail addressed to the gateway into UUCP mail and news jobs. kelpie-inspect shows every file of a site in a readable form.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The programs the gateway starts: gzip and compress for news batches,
# uuencode for attached files, unzip for inbound archives.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gzip, ncompress, sharutils, unzip")
include(CPack)

# The package builds, unpacks and runs (tests/inspect/package_test.sh).
add_test(NAME Package.DebianPackageInstallsAndRuns
         COMMAND ${CMAKE_SOURCE_DIR}/tests/inspect/package_test.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR})
set_tests_properties(Package.DebianPackageInstallsAndRuns PROPERTIES TIMEOUT 300)
