# Whether the tests are built (QUENDERLIN_TESTS): AUTO when GoogleTest is found, ON always (failing
# without it), OFF never. A build without them still has one test, which fails with the reason,
# so that `ctest` never passes on a build that tests nothing.
set(tests_missing "")
if(QUENDERLIN_TESTS STREQUAL "OFF")
  set(tests_missing "the tests are not built: configured with -DQUENDERLIN_TESTS=OFF")
elseif(NOT CMAKE_CROSSCOMPILING)
  # A cross build compiles GoogleTest from its sources (tests/CMakeLists.txt).
  if(QUENDERLIN_TESTS STREQUAL "AUTO")
    find_package(GTest QUIET)
  else()
    find_package(GTest)
  endif()
  if(NOT GTest_FOUND)
    set(tests_missing "the tests are not built: GoogleTest was not found (Debian: libgtest-dev)")
    if(NOT QUENDERLIN_TESTS STREQUAL "AUTO")
      message(FATAL_ERROR "QUENDERLIN_TESTS=${QUENDERLIN_TESTS}: ${tests_missing}; "
                          "AUTO or OFF builds the tool without them")
    endif()
  endif()
endif()

enable_testing()
if(tests_missing STREQUAL "")
  add_subdirectory(tests)
else()
  message(STATUS "Tests: ${tests_missing}")
  add_test(NAME tests_not_built
           COMMAND ${CMAKE_COMMAND} -E echo "Quenderlin: ${tests_missing}")
  # The echo succeeds; the test is the failure.
  set_tests_properties(tests_not_built PROPERTIES WILL_FAIL ON TIMEOUT 10)
endif()
