# The MS-DOS build, included by the top-level list when the toolchain file cmake/dos-i386.cmake
# is in use. Each DOS program is linked as a 32-bit ELF image at offset 0100h (src/dos/dos.ld),
# flattened with objcopy and wrapped in an MZ header by nasm. The linker script fails the build
# when the image, the copy's 16,384-byte buffer and the stack do not fit in the 64 KiB segment;
# after each link the sizes are printed.

find_program(QUENDERLIN_NASM nasm REQUIRED)
find_program(QUENDERLIN_OBJCOPY NAMES objcopy REQUIRED)
find_program(QUENDERLIN_NM NAMES nm REQUIRED)

set(QUENDERLIN_DOS_STACK 4096 CACHE STRING "Bytes of stack at the top of the DOS program's segment")

# The standard headers are Debian's own; of the 32-bit C library they want only this one file.
set(dos_include ${CMAKE_BINARY_DIR}/dos-include)
file(WRITE ${dos_include}/gnu/stubs-32.h "/* No stubs: the DOS runtime provides what is used. */\n")

set(dos_dir ${PROJECT_SOURCE_DIR}/src/dos)
add_library(dos_runtime OBJECT
  ${dos_dir}/cxx_support.cpp
  ${dos_dir}/divide.cpp
  ${dos_dir}/dos_call.cpp
  ${dos_dir}/heap.cpp
  ${dos_dir}/start.cpp
  ${dos_dir}/stdio.cpp
  ${dos_dir}/string.cpp)

function(quenderlin_dos_settings target)
  # Smallest code; the later -Os wins over the build type's -O2. Optimised across files at the
  # link, which saves a seventh of the executable.
  target_compile_options(${target} PRIVATE -Os -flto)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(${target} SYSTEM PRIVATE ${dos_include})
endfunction()
quenderlin_dos_settings(dos_runtime)
# The compiler's own calls (memcpy, memset, 64-bit division) must stay plain functions: the link
# looks for them only after the cross-file optimisation.
set_source_files_properties(${dos_dir}/divide.cpp ${dos_dir}/string.cpp
                            PROPERTIES COMPILE_OPTIONS -fno-lto)

# The test programs are built apart from the deliverable: only by this target.
add_custom_target(quenderlin_dos_test_programs)

# quenderlin_dos_program(<target> <EXE name> [TEST] [HEAP_LIMIT <bytes>] SOURCES <files...>)
# Links the sources with the runtime into <EXE name> in the build folder; HEAP_LIMIT caps the
# heap, for a build that must run short of memory. A TEST program is built only by
# quenderlin_dos_test_programs.
function(quenderlin_dos_program target exe_name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "TEST" "HEAP_LIMIT" "SOURCES")
  set(all ALL)
  if(arg_TEST)
    set(all "")
  endif()
  add_executable(${target} ${arg_SOURCES} $<TARGET_OBJECTS:dos_runtime>)
  if(arg_TEST)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  quenderlin_dos_settings(${target})
  set(script ${dos_dir}/dos.ld)
  if(NOT arg_HEAP_LIMIT)
    set(arg_HEAP_LIMIT 65536)
  endif()
  # The symbols go before the script, which reads them.
  target_link_options(${target} PRIVATE -Os -flto -nostdlib -static -no-pie
                      -Wl,--defsym=__stack_size=${QUENDERLIN_DOS_STACK}
                      -Wl,--defsym=__heap_limit=${arg_HEAP_LIMIT} -Wl,-T,${script}
                      -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${exe_name}.elf LINK_DEPENDS ${script})
  set(image ${CMAKE_BINARY_DIR}/${exe_name}.img)
  set(exe ${CMAKE_BINARY_DIR}/${exe_name}.EXE)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND ${QUENDERLIN_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${image}
    COMMAND ${QUENDERLIN_NASM} -f bin -DIMAGE="${image}" -o ${exe} ${dos_dir}/mz_header.asm
    COMMAND ${CMAKE_COMMAND} -DELF=$<TARGET_FILE:${target}> -DEXE=${exe} -DNM=${QUENDERLIN_NM}
            -P ${PROJECT_SOURCE_DIR}/cmake/dos_report.cmake
    DEPENDS ${target} ${dos_dir}/mz_header.asm ${PROJECT_SOURCE_DIR}/cmake/dos_report.cmake
    COMMENT "Making ${exe_name}.EXE"
    VERBATIM)
  add_custom_target(${target}_exe ${all} DEPENDS ${exe})
  if(arg_TEST)
    add_dependencies(quenderlin_dos_test_programs ${target}_exe)
  endif()
endfunction()

# The tool: the same driver, destination opening and copy as on every system, with DOS's entry
# (which expands wildcard masks), file access, terminal and (empty) progress indicator.
# (cmake/sources.cmake names them.)
list(PREPEND quenderlin_dos_sources ${quenderlin_shared_sources})
quenderlin_dos_program(quenderlin QUENDERL SOURCES ${quenderlin_dos_sources})

# For the DOS tests, which DOSBox cannot fail or watch on demand: the tool with a heap too small
# for the copy's 16,384-byte buffer, with a heap too small for any copy buffer at all, on a disk
# that fills after 20,000 bytes, with reads that fail after 20,000 bytes, and with its syncs and
# removals logged; and the runtime's own checks.
quenderlin_dos_program(quenderlin_short_heap QSHORT TEST HEAP_LIMIT 8192
                       SOURCES ${quenderlin_dos_sources})
quenderlin_dos_program(quenderlin_tiny_heap QTINY TEST HEAP_LIMIT 2048
                       SOURCES ${quenderlin_dos_sources})
quenderlin_dos_program(quenderlin_full_disk QFULL TEST
                       SOURCES ${quenderlin_dos_sources} tests/dos/full_disk.cpp)
quenderlin_dos_program(quenderlin_read_error QBADREAD TEST
                       SOURCES ${quenderlin_dos_sources} tests/dos/read_error.cpp)
quenderlin_dos_program(quenderlin_call_log QCALLS TEST
                       SOURCES ${quenderlin_dos_sources} tests/dos/call_log.cpp)
quenderlin_dos_program(dos_runtime_check RTCHECK TEST SOURCES tests/dos/runtime_check.cpp)

# The package for DOS users: QUENDERL.EXE with the read-me written for them (doc/dos/README.TXT:
# ASCII, as DOS's code pages all show it) and LICENSE.TXT, their lines ended with CR LF, in a ZIP
# that CMake itself writes.
set(dos_package ${CMAKE_BINARY_DIR}/quenderlin-${PROJECT_VERSION}-dos.zip)
set(dos_package_files ${CMAKE_BINARY_DIR}/dos-package)
add_custom_command(
  OUTPUT ${dos_package}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DFILES=${dos_package_files}
          -DEXE=${CMAKE_BINARY_DIR}/QUENDERL.EXE -P ${PROJECT_SOURCE_DIR}/cmake/dos_package.cmake
  COMMAND ${CMAKE_COMMAND} -E chdir ${dos_package_files} ${CMAKE_COMMAND} -E tar cf ${dos_package}
          --format=zip QUENDERL.EXE README.TXT LICENSE.TXT
  DEPENDS quenderlin_exe ${CMAKE_BINARY_DIR}/QUENDERL.EXE ${PROJECT_SOURCE_DIR}/doc/dos/README.TXT
          ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/dos_package.cmake
  COMMENT "Making the DOS package ${dos_package}"
  VERBATIM)
add_custom_target(package_dos DEPENDS ${dos_package})
