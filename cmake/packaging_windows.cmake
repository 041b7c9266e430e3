# The Windows package: `cpack -G ZIP` in the build folder makes quenderlin-<version>-win64.zip,
# a folder of that name holding quenderlin.exe, README.md and LICENSE. Included by the top-level
# list after the tool's own install rule, in place of the Debian packaging.

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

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
