# The Windows package: `cpack -G ZIP` in the build folder makes quenderlin-<version>-win64.zip,
# a folder of that name holding quenderlin.exe, README.TXT and LICENSE.TXT. Included by the
# top-level list after the tool's own install rule, in place of the Debian packaging.

# The read-me written for Windows users (doc/windows/README.TXT) and the licence, both kept with
# LF in git, are packed with CR LF line ends, as Notepad and `type` show them everywhere. They are
# converted when CMake configures, and an edit of either configures again.
set(windows_texts ${CMAKE_BINARY_DIR}/windows-package)
foreach(pair "doc/windows/README.TXT;README.TXT" "LICENSE;LICENSE.TXT")
  list(GET pair 0 from)
  list(GET pair 1 to)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${from})
  file(READ ${PROJECT_SOURCE_DIR}/${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${windows_texts}/${to} "${text}")
  install(FILES ${windows_texts}/${to} DESTINATION .)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME quenderlin)
# The version as the tool prints it; CPack would otherwise make up a three-part one.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quenderlin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "join files byte for byte")
set(CPACK_PACKAGE_FILE_NAME quenderlin-${PROJECT_VERSION}-win64)
# A build of another type than Release keeps its debug information; the package never does.
set(CPACK_STRIP_FILES ON)

include(CPack)
