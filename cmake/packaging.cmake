# The manual page's install rule and the Debian package that `cpack -G DEB` makes from the build
# folder. Included by the top-level list after the tool's own install rule.

# CPack runs this file again once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS below):
# Debian keeps manual pages compressed, while `cmake --install` leaves them as they are.
if(DEFINED CPACK_TEMPORARY_DIRECTORY)
  file(GLOB_RECURSE staged_pages "${CPACK_TEMPORARY_DIRECTORY}/*.1")
  list(FILTER staged_pages INCLUDE REGEX "/man/man1/[^/]+\\.1$")
  if(NOT staged_pages)
    message(FATAL_ERROR "no manual page staged in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  foreach(page IN LISTS staged_pages)
    # -n leaves the name and time out, so that the same page packs to the same bytes.
    execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${page}")
    endif()
  endforeach()
  return()
endif()

include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/man/quenderlin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(QUENDERLIN_MAINTAINER "Quenderlin developers <quenderlin@example.org>"
    CACHE STRING "Name and address of the Debian package's maintainer")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenderlin)
# The version as the tool prints it; CPack would otherwise make up a three-part one.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quenderlin developers")
set(CPACK_PACKAGE_CONTACT ${QUENDERLIN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "join files byte for byte")
set(CPACK_PACKAGE_DESCRIPTION
    "Quenderlin appends one or more source files, byte for byte and in the
order given, to one destination file, such as the parts of a split
archive or a day's log. It can keep an existing destination and remove
each source once its bytes are safely on storage. Every step is reported
on standard output, with a live indicator for long copies on a terminal.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUENDERLIN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ runtime versions the binary needs, as dpkg-shlibdeps (dpkg-dev) finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})

include(CPack)
