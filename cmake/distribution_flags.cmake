# A Release build takes the flags the distribution builds its own packages with, where it tells
# them: on Debian and its derivatives dpkg-buildflags (dpkg-dev), with every hardening feature
# (fortified functions, stack protector, read-only relocations bound at start). Its
# -ffile-prefix-map is made for the source folder, and one more for the build folder, so that the
# executable is the same from whichever folders it is built. -DQUENDERLIN_DISTRIBUTION_FLAGS=OFF
# leaves them out.
option(QUENDERLIN_DISTRIBUTION_FLAGS "Release builds take the distribution's flags" ON)
if(QUENDERLIN_DISTRIBUTION_FLAGS AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT CMAKE_CROSSCOMPILING)
  find_program(QUENDERLIN_DPKG_BUILDFLAGS dpkg-buildflags)
  mark_as_advanced(QUENDERLIN_DPKG_BUILDFLAGS)
  if(QUENDERLIN_DPKG_BUILDFLAGS)
    foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${QUENDERLIN_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE distribution_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE buildflags_status)
      if(NOT buildflags_status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
      endif()
    endforeach()
    # The optimisation and debug levels stay the build type's.
    string(REGEX REPLACE "(^| )-(O[0-9s]?|g)( |$)" " " distribution_CXXFLAGS
           "${distribution_CXXFLAGS}")
    string(STRIP "${distribution_CPPFLAGS} ${distribution_CXXFLAGS}" distribution_CXXFLAGS)
    string(APPEND distribution_CXXFLAGS " -ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
    # Given as options rather than in CMAKE_CXX_FLAGS, so that a user's flags stay their own.
    separate_arguments(distribution_CXXFLAGS UNIX_COMMAND "${distribution_CXXFLAGS}")
    separate_arguments(distribution_LDFLAGS UNIX_COMMAND "${distribution_LDFLAGS}")
    add_compile_options(${distribution_CXXFLAGS})
    add_link_options(${distribution_LDFLAGS})
    list(JOIN distribution_CXXFLAGS " " shown_flags)
    list(JOIN distribution_LDFLAGS " " shown_link_flags)
    message(STATUS "Distribution flags (dpkg-buildflags): ${shown_flags}; linking: ${shown_link_flags}")
  endif()
endif()
