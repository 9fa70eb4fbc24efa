# Installed documents and the packages that cpack builds from an install:
# a Debian package on Linux, a zip from the Windows cross build.
#
#   cmake -S . -B build-package -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DQUELP_TESTS=OFF
#   cmake --build build-package && (cd build-package && cpack)    # quelp_<version>_amd64.deb
include(GNUInstallDirs)

if(NOT WIN32)
  # Manual page and changelog go compressed, as Debian installs them
  # (-n: no name or time stamp, so the package is reproducible).
  set(QUELP_DOCS_OUT ${CMAKE_BINARY_DIR}/docs)
  add_custom_command(OUTPUT ${QUELP_DOCS_OUT}/quelp.1.gz ${QUELP_DOCS_OUT}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUELP_DOCS_OUT}
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/quelp.1 > ${QUELP_DOCS_OUT}/quelp.1.gz
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/changelog > ${QUELP_DOCS_OUT}/changelog.gz
    DEPENDS docs/quelp.1 docs/changelog)
  add_custom_target(quelp_docs ALL DEPENDS ${QUELP_DOCS_OUT}/quelp.1.gz ${QUELP_DOCS_OUT}/changelog.gz)
  install(FILES ${QUELP_DOCS_OUT}/quelp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES docs/copyright ${QUELP_DOCS_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME quelp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quelp developers")
set(CPACK_PACKAGE_CONTACT "quelp developers <maintainers@users.noreply.c-seed-87b3bc79.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small, exact file compressor (LZSS and adaptive Huffman)")
set(CPACK_PACKAGE_DESCRIPTION
    "quelp compresses one file into another and expands it back, in a fixed
stream format: LZSS over a 2048-byte window, an adaptive Huffman code for
literals and match lengths, and an optional CRC-16 word that the decoder
checks. The package holds the quelp command, the QUELP_1 shared library
with its C header, pkg-config and CMake files, and the manual page.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quelp-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quelp_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies from the binaries' own needs; the library's shlibs file and
  # the ldconfig trigger make its SONAME known to the system.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
