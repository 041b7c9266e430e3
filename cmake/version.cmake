# The version is the project's (the top-level list); the release date is the last commit's, so
# that the same tree builds the same package. Sets QUENDERLIN_RELEASE_EPOCH (seconds since 1970)
# and QUENDERLIN_RELEASE_DATE (as a Debian changelog writes it).

# The texts that print the version are checked against it, so that a new version is written in
# one place and the build says where else it must go.
foreach(holder IN ITEMS src/front/run.cpp man/quenderlin.1)
  file(READ ${PROJECT_SOURCE_DIR}/${holder} text)
  string(FIND "${text}" "Quenderlin ${PROJECT_VERSION}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${holder} does not show \"Quenderlin ${PROJECT_VERSION}\", the version "
                        "of project() in CMakeLists.txt")
  endif()
endforeach()

# SOURCE_DATE_EPOCH when set (reproducible builds set it), else the last commit's time, else now:
# a tree outside git that is built without it packs with the day it is built.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(QUENDERLIN_RELEASE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  set(QUENDERLIN_RELEASE_EPOCH "")
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE QUENDERLIN_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
  if(NOT QUENDERLIN_RELEASE_EPOCH MATCHES "^[0-9]+$")
    string(TIMESTAMP QUENDERLIN_RELEASE_EPOCH "%s" UTC)
  endif()
endif()
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH in place of the time now.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${QUENDERLIN_RELEASE_EPOCH})
string(TIMESTAMP QUENDERLIN_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
if(saved_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
