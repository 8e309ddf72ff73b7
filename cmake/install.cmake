# Installation: the two runners, their man pages, and under the
# documentation folder the README and the shipped settings file as an
# example (`cmake --install build --prefix DIR`, `make install PREFIX=DIR`).
# `make package` builds a Debian package of the same with CPack.
include(GNUInstallDirs)
install(TARGETS wexlink tellurin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/wexlink.1 ${CMAKE_SOURCE_DIR}/man/tellurin.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/wexlink.ini DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME boardkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WEXLINK terminal and Tellurin board programs on emulated machines")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The board kit's MS-DOS programs run on Linux inside emulated machines: wexlink, a serial terminal with XMODEM "
    "transfers, on real serial lines, pseudo-terminals, TCP or a simulated board; tellurin, the board I/O service "
    "and its example program.")
set(CPACK_PACKAGE_CONTACT "Board kit maintainers <boardkit@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The runtime libraries the runners link, found by dpkg-shlibdeps, and the
# CPU emulator and disassembler they load when a DOS program file runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libunicorn2 (>= 2.0.1), libcapstone4 (>= 4.0)")
include(CPack)
