# Every source file of the tool, each named once, its process entries among them. The driver, the
# destination's opening and the copy are the same on every system; each system adds its entry, its
# file access and its terminal. What a system lacks is not built: Linux and the other POSIX systems
# build the in-kernel copy and the read-ahead of small files on several threads; Windows and DOS
# take stand-ins that send every source the stream copy's way. DOS also has no live indicator, and
# none of that code takes room in its 64 KiB.
set(quenderlin_shared_sources
  src/common/run_state.cpp
  src/common/display.cpp
  src/common/join_mark.cpp
  src/front/run.cpp
  src/front/masks.cpp
  src/transfer/destination.cpp
  src/transfer/mark.cpp
  src/transfer/copy.cpp
  src/transfer/file_access.cpp)
set(quenderlin_kernel_and_batch_sources
  src/transfer/kernel_copy.cpp
  src/transfer/ahead_workers.cpp
  src/transfer/read_ahead.cpp)
set(quenderlin_no_kernel_or_batch_sources
  src/transfer/kernel_copy_none.cpp
  src/transfer/read_ahead_none.cpp)
# The process entry of each system, apart from the library the tests link.
set(quenderlin_posix_entry src/front/main.cpp)
set(quenderlin_windows_entry src/front/main_windows.cpp src/front/resources_windows.rc)
set(quenderlin_posix_sources
  ${quenderlin_kernel_and_batch_sources}
  src/common/report.cpp
  src/front/progress.cpp
  src/front/terminal_posix.cpp
  src/transfer/raw_calls_posix.cpp
  src/transfer/platform_posix.cpp
  src/transfer/platform_linux.cpp)
set(quenderlin_windows_sources
  ${quenderlin_no_kernel_or_batch_sources}
  src/common/report_stdio.cpp
  src/common/names_windows.cpp
  src/front/masks_windows.cpp
  src/front/progress.cpp
  src/front/terminal_windows.cpp
  src/transfer/raw_calls_windows.cpp
  src/transfer/platform_windows.cpp)
set(quenderlin_dos_sources
  ${quenderlin_no_kernel_or_batch_sources}
  src/common/report_stdio.cpp
  src/front/main_dos.cpp
  src/front/masks_dos.cpp
  src/front/progress_dos.cpp
  src/front/terminal_dos.cpp
  src/transfer/raw_calls_dos.cpp
  src/transfer/platform_dos.cpp)
