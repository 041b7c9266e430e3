# liburing's header and static library: the tool links it in, so that its package still depends
# on the C library alone. Sets Liburing_FOUND, Liburing_INCLUDE_DIR and Liburing_LIBRARY.
# -DCMAKE_DISABLE_FIND_PACKAGE_Liburing=ON builds as on a system without it.
find_path(Liburing_INCLUDE_DIR liburing.h)
find_library(Liburing_LIBRARY NAMES liburing.a)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Liburing REQUIRED_VARS Liburing_LIBRARY Liburing_INCLUDE_DIR)
mark_as_advanced(Liburing_INCLUDE_DIR Liburing_LIBRARY)
