# The install rules of the manual page and the bash completion, and the packages that CPack makes
# from the build folder: the Debian package (`cpack -G DEB`) and the RPM (`cpack -G RPM`, needs
# rpm). Included by the top-level list after the tool's own install rule. For a reproducible
# package set SOURCE_DATE_EPOCH (e.g. to `git log -1 --format=%ct`) when configuring and when
# packing: the changelog's date and every file's time are then that moment.

# CPack runs this file again once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS below):
# Debian keeps manual pages and changelogs compressed, while `cmake --install` leaves them as they
# are.
if(DEFINED CPACK_TEMPORARY_DIRECTORY)
  file(GLOB_RECURSE staged_files "${CPACK_TEMPORARY_DIRECTORY}/*")
  # Stripped as Debian strips its own packages: also of the compiler's notes (.comment, .note),
  # which nothing reads. CPack has stripped the debug information already.
  set(staged_programs ${staged_files})
  list(FILTER staged_programs INCLUDE REGEX "/bin/quenderlin$")
  if(NOT staged_programs)
    message(FATAL_ERROR "no program staged in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  execute_process(COMMAND ${CPACK_QUENDERLIN_STRIP} --remove-section=.comment
                          --remove-section=.note --strip-unneeded ${staged_programs}
                  RESULT_VARIABLE strip_status)
  if(NOT strip_status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${staged_programs}")
  endif()
  set(staged_pages ${staged_files})
  list(FILTER staged_pages INCLUDE REGEX "/man/man1/[^/]+\\.1$")
  set(staged_changelogs ${staged_files})
  list(FILTER staged_changelogs INCLUDE REGEX "/doc/quenderlin/changelog$")
  if(NOT staged_pages OR NOT staged_changelogs)
    message(FATAL_ERROR "no manual page or no changelog staged in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  foreach(staged IN LISTS staged_pages staged_changelogs)
    # -n leaves the name and time out, so that the same file packs to the same bytes.
    execute_process(COMMAND gzip -9nf ${staged} RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${staged}")
    endif()
  endforeach()
  return()
endif()

include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/man/quenderlin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where the bash-completion package looks for a command's completion the first time Tab is
# pressed after it; not compressed, since it is sourced as it is.
install(FILES ${PROJECT_SOURCE_DIR}/dist/bash-completion/quenderlin
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(QUENDERLIN_MAINTAINER "Quenderlin developers <maintainers@quenderlin.org>"
    CACHE STRING "Name and address of the Debian package's maintainer")

# What Debian asks of every package beside its files: the copyright and licence, in the
# machine-readable format, and a changelog. Only the package installs them (the component debian),
# not `cmake --install`. The licence is the text of LICENSE after its copyright line, each line
# indented by one space and each empty one written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(FIND "${licence_text}" "Permission is hereby granted" licence_start)
if(licence_start LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the MIT licence's permission notice")
endif()
string(SUBSTRING "${licence_text}" ${licence_start} -1 licence_text)
string(STRIP "${licence_text}" licence_text)
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text "${licence_text}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quenderlin

Files: *
Copyright: 2026 The Quenderlin developers
License: Expat
 ${licence_text}
")
# One entry for the version; its date is the release's (cmake/version.cmake: the last commit's),
# so that the same tree packs the same.
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog
"quenderlin (${PROJECT_VERSION}) unstable; urgency=medium

  * Quenderlin ${PROJECT_VERSION}.

 -- ${QUENDERLIN_MAINTAINER}  ${QUENDERLIN_RELEASE_DATE}
")
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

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
set(CPACK_QUENDERLIN_STRIP ${CMAKE_STRIP})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUENDERLIN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C and C++ runtime versions the binary needs, as dpkg-shlibdeps (dpkg-dev) finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})
# Everything `cmake --install` installs, and the files of the component debian.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

# The RPM: the same files, its licence and architecture named as RPM names them. The folders of
# the system are the filesystem package's, and the completions folder bash-completion's, not this
# one's.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_URL "https://quenderlin.org/")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1
    /usr/share/doc /usr/share/bash-completion /usr/share/bash-completion/completions)

include(CPack)
