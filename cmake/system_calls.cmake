# The calls beyond POSIX that the tool uses where the system has them, each looked for here: the
# in-kernel copy, write leases, holes, punching holes, extended attributes, the kinds of file
# system, fdatasync, and io_uring for batches of small sources. Each one found is a definition
# QUENDERLIN_HAVE_<NAME>=1 for quenderlin_core and what links it: the table of raw calls has an
# entry for each one found, and the tests must see the same table. One not found leaves its entry
# of the file table at the answer of a system without it (src/transfer/file_access.hpp), so that
# any POSIX system builds the tool unchanged.

# OFF builds with the POSIX calls alone, as on a system that has none of the others; .ci/run
# builds so and runs the quick tests.
option(QUENDERLIN_LINUX_CALLS "Use the calls beyond POSIX that are found (Linux's)" ON)
# AUTO links liburing when its static library and header are found, ON fails without them, OFF
# builds without batches of small sources.
set(QUENDERLIN_IO_URING AUTO CACHE STRING "Batches of small sources through io_uring: AUTO, ON or OFF")
set_property(CACHE QUENDERLIN_IO_URING PROPERTY STRINGS AUTO ON OFF)

include(CheckCXXSymbolExists)
include(CheckIncludeFileCXX)
include(CheckStructHasMember)
include(CheckCXXSourceCompiles)

set(quenderlin_calls)
# quenderlin_symbol(NAME SYMBOL HEADERS): looks for the symbol into QUENDERLIN_HAVE_<NAME>, unless the calls
# beyond POSIX are turned off.
macro(quenderlin_symbol name symbol headers)
  if(QUENDERLIN_LINUX_CALLS)
    check_cxx_symbol_exists(${symbol} "${headers}" QUENDERLIN_HAVE_${name})
  else()
    set(QUENDERLIN_HAVE_${name} 0)
  endif()
  list(APPEND quenderlin_calls ${name})
endmacro()

quenderlin_symbol(COPY_FILE_RANGE copy_file_range "unistd.h")
quenderlin_symbol(LEASES F_SETLEASE "fcntl.h")
quenderlin_symbol(SEEK_DATA SEEK_DATA "unistd.h")
quenderlin_symbol(SCHED_AFFINITY sched_getaffinity "sched.h")
if(QUENDERLIN_LINUX_CALLS)
  check_include_file_cxx(linux/falloc.h QUENDERLIN_HAVE_LINUX_FALLOC_H)
endif()
if(QUENDERLIN_HAVE_LINUX_FALLOC_H)
  quenderlin_symbol(PUNCH_HOLE FALLOC_FL_PUNCH_HOLE "fcntl.h;linux/falloc.h")
else()
  set(QUENDERLIN_HAVE_PUNCH_HOLE 0)
  list(APPEND quenderlin_calls PUNCH_HOLE)
endif()
# The kinds of file system, told by Linux's numbers for them: /proc's and /sys's files do not say
# their sizes.
if(QUENDERLIN_LINUX_CALLS)
  check_include_file_cxx(linux/magic.h QUENDERLIN_HAVE_LINUX_MAGIC_H)
endif()
if(QUENDERLIN_HAVE_LINUX_MAGIC_H)
  quenderlin_symbol(PSEUDO_FILE_SYSTEMS fstatfs "sys/vfs.h")
else()
  set(QUENDERLIN_HAVE_PSEUDO_FILE_SYSTEMS 0)
  list(APPEND quenderlin_calls PSEUDO_FILE_SYSTEMS)
endif()
# Linux's form of the calls: other systems have calls of these names that take other arguments.
if(QUENDERLIN_LINUX_CALLS)
  check_cxx_source_compiles([[
#include <sys/xattr.h>
int main() {
    char value[1];
    return fsetxattr(0, "user.a", "", 0, 0) + static_cast<int>(fgetxattr(0, "user.a", value, 1)) +
           fremovexattr(0, "user.a");
}]] QUENDERLIN_HAVE_XATTR)
else()
  set(QUENDERLIN_HAVE_XATTR 0)
endif()
list(APPEND quenderlin_calls XATTR)
# POSIX's own, looked for whatever QUENDERLIN_LINUX_CALLS says, since some systems lack them:
# fdatasync (macOS, which then syncs with fsync), and the time of last change in nanoseconds,
# which POSIX names st_mtim and macOS st_mtimespec.
check_cxx_symbol_exists(fdatasync "unistd.h" QUENDERLIN_HAVE_FDATASYNC)
check_struct_has_member("struct stat" st_mtim sys/stat.h QUENDERLIN_HAVE_ST_MTIM LANGUAGE CXX)
list(APPEND quenderlin_calls FDATASYNC ST_MTIM)

# io_uring: the header and the static library (cmake/FindLiburing.cmake).
list(APPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake)
if(QUENDERLIN_IO_URING STREQUAL "OFF" OR NOT QUENDERLIN_LINUX_CALLS)
  set(QUENDERLIN_HAVE_IO_URING 0)
else()
  if(QUENDERLIN_IO_URING STREQUAL "ON")
    find_package(Liburing)
    if(NOT Liburing_FOUND)
      message(FATAL_ERROR "QUENDERLIN_IO_URING=ON: liburing's static library and header are "
                          "needed (Debian: liburing-dev); AUTO or OFF builds without them")
    endif()
  else()
    find_package(Liburing QUIET)
  endif()
  set(QUENDERLIN_HAVE_IO_URING ${Liburing_FOUND})
endif()
list(APPEND quenderlin_calls IO_URING)
if(QUENDERLIN_HAVE_IO_URING)
  target_include_directories(quenderlin_core PUBLIC ${Liburing_INCLUDE_DIR})
  target_link_libraries(quenderlin_core PUBLIC ${Liburing_LIBRARY})
  message(STATUS "io_uring: batches of small sources through liburing (${Liburing_LIBRARY})")
elseif(QUENDERLIN_IO_URING STREQUAL "OFF" OR NOT QUENDERLIN_LINUX_CALLS)
  message(STATUS "io_uring: not used, each small source is copied on its own")
else()
  message(STATUS "io_uring: liburing's static library or header not found (Debian: "
                 "liburing-dev), each small source is copied on its own")
endif()

set(found)
set(missing)
foreach(name IN LISTS quenderlin_calls)
  if(QUENDERLIN_HAVE_${name})
    target_compile_definitions(quenderlin_core PUBLIC QUENDERLIN_HAVE_${name}=1)
    list(APPEND found ${name})
  else()
    target_compile_definitions(quenderlin_core PUBLIC QUENDERLIN_HAVE_${name}=0)
    list(APPEND missing ${name})
  endif()
endforeach()
list(JOIN found " " found)
list(JOIN missing " " missing)
foreach(kind IN ITEMS found missing)
  if(${kind} STREQUAL "")
    set(${kind} none)
  endif()
endforeach()
message(STATUS "System calls found: ${found}; not found or not used: ${missing}")
