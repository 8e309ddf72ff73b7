# Installation: the two runners, the CPU library, their man pages, and under the
# documentation folder the README, the shipped settings file as an example,
# the changelog and the copyright file (`cmake --install build --prefix DIR`, `make install PREFIX=DIR`).
# `make package` builds a Debian package of the same with CPack.
include(GNUInstallDirs)
install(TARGETS wexlink tellurin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The CPU library the runners load when a DOS program file runs, where they
# look for it: beside their folder.
install(TARGETS boardkit_cpu LIBRARY DESTINATION ${BK_CPU_LIBRARY_DESTINATION})

# The man pages and the changelog are installed compressed, as Debian keeps
# them: gzip -9n, with no name or time stamp inside, so the same sources give
# the same files.
find_program(GZIP gzip REQUIRED)
set(BK_GZIPPED)
foreach(src man/wexlink.1 man/tellurin.1 cmake/deb/changelog)
  get_filename_component(fname ${src} NAME)
  set(out ${CMAKE_BINARY_DIR}/gzipped/${fname}.gz)
  add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gzipped
                     COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/${src} > ${out}
                     DEPENDS ${CMAKE_SOURCE_DIR}/${src} VERBATIM)
  list(APPEND BK_GZIPPED ${out})
endforeach()
add_custom_target(gzipped_docs ALL DEPENDS ${BK_GZIPPED})
install(FILES ${CMAKE_BINARY_DIR}/gzipped/wexlink.1.gz ${CMAKE_BINARY_DIR}/gzipped/tellurin.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/wexlink.ini ${CMAKE_SOURCE_DIR}/cmake/deb/copyright
              ${CMAKE_BINARY_DIR}/gzipped/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME boardkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WEXLINK terminal and Tellurin board programs on emulated machines")
# One line of the description a line here: Debian wants them under 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The board kit's MS-DOS programs run on Linux inside emulated machines:\n"
    "wexlink, a serial terminal with XMODEM transfers, on real serial lines,\n"
    "pseudo-terminals, TCP or a simulated board; tellurin, the Tellurin board\n"
    "with its I/O service and example program. Real DOS program files run on\n"
    "the boards' emulated x86 processor.")
set(CPACK_PACKAGE_CONTACT "Board kit maintainers <boardkit@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The runtime libraries the runners and the CPU library link, found by
# dpkg-shlibdeps (the CPU emulator and the disassembler are linked into the
# CPU library).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# XMODEM's other end for a transfer with a far end on a pseudo-terminal.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lrzsz")
include(CPack)
