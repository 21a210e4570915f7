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

install(TARGETS kelpie kelpie-inspect kelpie-rmail kelpie-rnews RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The package builds with Debian's hardening flags (dpkg-buildflags):
# stack protector, fortified functions, format checks, full RELRO, PIE.
if(NOT KELPIE_SANITIZE AND NOT KELPIE_FUZZ)
  foreach(target kelpie_lib kelpie kelpie-inspect kelpie-rmail kelpie-rnews)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE -fstack-protector-strong -Wformat
                                             -Werror=format-security)
    # _FORTIFY_SOURCE needs the optimizer.
    target_compile_definitions(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endforeach()
  foreach(target kelpie kelpie-inspect kelpie-rmail kelpie-rnews)
    target_link_options(${target} PRIVATE -pie -Wl,-z,relro -Wl,-z,now)
  endforeach()
endif()

# The Debian site: the configuration in /etc/kelpie, the pass that the
# timer and cron run, the links Taylor UUCP's command-path names, the units,
# cron, logrotate (packaging/debian/, docs/integration.md).
set(KELPIE_DEBIAN ${CMAKE_SOURCE_DIR}/packaging/debian)
install(FILES ${KELPIE_DEBIAN}/kelpie.cfg ${KELPIE_DEBIAN}/newsrc.cfg DESTINATION /etc/kelpie)
install(FILES ${KELPIE_DEBIAN}/cron.d DESTINATION /etc/cron.d RENAME kelpie)
install(FILES ${KELPIE_DEBIAN}/logrotate DESTINATION /etc/logrotate.d RENAME kelpie)
install(FILES ${KELPIE_DEBIAN}/kelpie.service ${KELPIE_DEBIAN}/kelpie.timer
        DESTINATION /lib/systemd/system)
install(PROGRAMS ${KELPIE_DEBIAN}/kelpie-run DESTINATION lib/kelpie)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/uucp-commands)
file(CREATE_LINK ../../../bin/kelpie-rmail ${CMAKE_BINARY_DIR}/uucp-commands/rmail SYMBOLIC)
file(CREATE_LINK ../../../bin/kelpie-rnews ${CMAKE_BINARY_DIR}/uucp-commands/rnews SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/uucp-commands/rmail ${CMAKE_BINARY_DIR}/uucp-commands/rnews
        DESTINATION lib/kelpie/uucp)

# Manual pages are installed compressed, as Debian keeps them.
set(KELPIE_MAN_PAGES kelpie.1 kelpie-inspect.1 kelpie.cfg.5 kelpie-rmail.8)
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
# kelpie-rnews shares the page of kelpie-rmail. The link is made when cmake
# configures, before any page is built: a fresh build tree has no man/ yet.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
file(CREATE_LINK kelpie-rmail.8.gz ${CMAKE_BINARY_DIR}/man/kelpie-rnews.8.gz SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/man/kelpie-rnews.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The Debian changelog, compressed as Debian keeps it.
set(KELPIE_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${KELPIE_CHANGELOG}
  COMMAND gzip -9 -n -c ${KELPIE_DEBIAN}/changelog > ${KELPIE_CHANGELOG}
  DEPENDS ${KELPIE_DEBIAN}/changelog VERBATIM)
list(APPEND KELPIE_MAN_OUTPUTS ${KELPIE_CHANGELOG})
add_custom_target(kelpie_man_pages ALL DEPENDS ${KELPIE_MAN_OUTPUTS})
install(FILES ${KELPIE_CHANGELOG} ${KELPIE_DEBIAN}/copyright ${KELPIE_DEBIAN}/README.Debian
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

file(GLOB KELPIE_DOCUMENTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES README.md ${KELPIE_DOCUMENTS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/site/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples USE_SOURCE_PERMISSIONS)

set(CPACK_PACKAGE_NAME kelpie)
set(CPACK_PACKAGE_VERSION 0.32)
# The maintainer of the package: set KELPIE_MAINTAINER to "Name <address>".
set(KELPIE_MAINTAINER "Kelpie Maintainers <kelpie-maintainers@example.org>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${KELPIE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch gateway between a UUCP mail and news site and a FidoNet system")
set(CPACK_PACKAGE_DESCRIPTION "kelpie executes the rmail and rnews jobs of UUCP neighbours and turns
them into FidoNet netmail and echomail packets, and turns the FidoNet
netmail and echomail addressed to the gateway into UUCP mail and news
jobs. The package runs it every 10 minutes beside Taylor UUCP (through
kelpie-rmail, kelpie-rnews and uux), INN and a FidoNet tosser.
kelpie-inspect shows every file of a site in a readable form.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser (>= 3.11)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "inn2 (>= 2.6), crashmail (>= 1.6), binkd (>= 1.1)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KELPIE_DEBIAN}/postinst ${KELPIE_DEBIAN}/prerm
    ${KELPIE_DEBIAN}/postrm ${KELPIE_DEBIAN}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
# Taylor UUCP, and the programs the gateway starts: compress (and the
# essential gzip) for news batches, uuencode for attached files, unzip for
# inbound archives.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "uucp (>= 1.07), ncompress, sharutils, unzip")
include(CPack)

# The package builds, unpacks and runs (tests/inspect/package_test.sh).
add_test(NAME Package.DebianPackageInstallsAndRuns
         COMMAND ${CMAKE_SOURCE_DIR}/tests/inspect/package_test.sh ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR})
set_tests_properties(Package.DebianPackageInstallsAndRuns PROPERTIES TIMEOUT 300)
