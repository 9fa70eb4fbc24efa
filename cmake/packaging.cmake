# Installed documents and the packages that cpack builds from an install:
# a Debian package on Linux, a zip from the Windows cross build.
#
#   cmake --preset package
#   cmake --build build-package && (cd build-package && cpack)
#     quelp_<version>_amd64.deb, libquelp-1-1_<version>_amd64.deb, libquelp-1-dev_<version>_amd64.deb
include(GNUInstallDirs)

if(NOT WIN32)
  # Manual page and changelog go compressed, as Debian installs them
  # (-n: no name or time stamp, so the package is reproducible).
  set(QUELP_DOCS_OUT ${CMAKE_BINARY_DIR}/docs)
  add_custom_command(OUTPUT ${QUELP_DOCS_OUT}/quelp.1.gz ${QUELP_DOCS_OUT}/qlp.1.gz ${QUELP_DOCS_OUT}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUELP_DOCS_OUT}
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/quelp.1 > ${QUELP_DOCS_OUT}/quelp.1.gz
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/qlp.1 > ${QUELP_DOCS_OUT}/qlp.1.gz
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/changelog > ${QUELP_DOCS_OUT}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E create_symlink qlp.1.gz ${QUELP_DOCS_OUT}/unqlp.1.gz
    COMMAND ${CMAKE_COMMAND} -E create_symlink qlp.1.gz ${QUELP_DOCS_OUT}/qlpcat.1.gz
    DEPENDS docs/quelp.1 docs/qlp.1 docs/changelog)
  add_custom_target(quelp_docs ALL DEPENDS ${QUELP_DOCS_OUT}/quelp.1.gz ${QUELP_DOCS_OUT}/qlp.1.gz
                                           ${QUELP_DOCS_OUT}/changelog.gz)
  # qlp's page serves its two links too.
  install(FILES ${QUELP_DOCS_OUT}/quelp.1.gz ${QUELP_DOCS_OUT}/qlp.1.gz ${QUELP_DOCS_OUT}/unqlp.1.gz
                ${QUELP_DOCS_OUT}/qlpcat.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  # Every package carries the copyright file and the changelog under its own name.
  set(QUELP_PACKAGES tool:quelp runtime:libquelp-1-1 dev:libquelp-1-dev)
  if(QUELP_PYTHON)
    list(APPEND QUELP_PACKAGES python:python3-quelp)
  endif()
  foreach(component_package IN LISTS QUELP_PACKAGES)
    string(REPLACE ":" ";" component_package "${component_package}")
    list(GET component_package 0 component)
    list(GET component_package 1 package)
    install(FILES docs/copyright ${QUELP_DOCS_OUT}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()

# The page that opens .q files in a browser, beside the programs in the zip.
# scripts/web.sh makes it and scripts/package.sh makes sure it is there, so
# every release carries it; an install from a build without it goes on.
if(WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/web/build/quelp.html DESTINATION . OPTIONAL)
else()
  install(FILES ${CMAKE_SOURCE_DIR}/web/build/quelp.html DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/quelp
          COMPONENT tool OPTIONAL)
endif()

set(CPACK_PACKAGE_NAME quelp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quelp developers")
set(CPACK_PACKAGE_CONTACT "quelp developers <maintainers@users.noreply.c-seed-87b3bc79.example>")

set(CPACK_PACKAGE_DESCRIPTION
    "quelp compresses one file into another and expands it back, in a fixed
stream format: LZSS over a 2048-byte window, an adaptive Huffman code for
literals and match lengths, and an optional CRC-16 word that the decoder
checks. The package holds the quelp command, the QUELP_1 shared library
with its C header, pkg-config and CMake files, and the manual page.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small, exact file compressor (LZSS and adaptive Huffman)")
  set(CPACK_GENERATOR ZIP)
  # One zip for each width: a host program loads the DLL of its own.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME quelp-${PROJECT_VERSION}-win32)
  else()
    set(CPACK_PACKAGE_FILE_NAME quelp-${PROJECT_VERSION}-win64)
  endif()
else()
  # Each package's description starts with its own synopsis (a package-wide
  # summary would be put in front of every one of them).
  # Three packages, as Debian ships a library: the tool, the runtime library
  # named after its SONAME (libQUELP_1.so.1), and the development files.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tool runtime dev)
  if(QUELP_PYTHON)
    # The Python package, as Debian ships one: python3-<name>, for the
    # python3 it was built with.
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quelp)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${QUELP_PYTHON_DEPENDS}")
    # The Dask recipe (quelp.convert) runs with these; the rest does not need them.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION "quelp's compression engine for Python 3
The quelp module offers quelp's stream format to Python programs, shaped as
the standard library's zlib, bz2 and lzma: compress, decompress (finding
the form), streaming compressor and decompressor objects, and a file object
through quelp.open; quelp.convert converts collections of files on Dask.")
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package>_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME quelp)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
  set(CPACK_COMPONENT_TOOL_DESCRIPTION "small, exact file compressor (LZSS and adaptive Huffman)
quelp compresses one file into another and expands it back, in a fixed
stream format: LZSS over a 2048-byte window, an adaptive Huffman code for
literals and match lengths, and an optional CRC-16 word that the decoder
checks. This package holds the quelp command, the qlp command (with the
habits of gzip and zstd: many files, pipes, test, list, keep and force) and
their manual pages.")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquelp-1-1)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "quelp's compression engine as a shared library
The QUELP_1 library offers quelp's engine to programs: files or buffers in
memory, in the stream format of the quelp command. This package holds the
shared library.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquelp-1-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libquelp-1-1 (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_DEV_DESCRIPTION "quelp's compression engine: development files
The QUELP_1 library offers quelp's engine to programs: files or buffers in
memory, in the stream format of the quelp command. This package holds the C
header, the development link and the pkg-config and CMake files.")
  # Dependencies from the binaries' own needs; the library's shlibs file and
  # the ldconfig trigger make its SONAME known to the system (scripts/package.sh
  # takes out the ldconfig calls that cpack writes into the maintainer
  # scripts: the trigger does that work).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
