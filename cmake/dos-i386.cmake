# Cross-builds QUENDERL.EXE for MS-DOS on a 386 or later with Debian's own g++, binutils and
# nasm (no DOS compiler, no C library: src/dos/ is the runtime):
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386.cmake
#   cmake --build build-dos
# g++ -m16 emits 32-bit code with operand-size prefixes that runs in real mode; -march=i386
# keeps out the later instructions (CMOV, SSE) that a real-mode 386 lacks. The compiler is the
# host's, so it says it builds for Linux: that is taken back, and __MSDOS__ said instead, so that
# code for Linux alone (the in-kernel copy) stays out.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables \
-fno-pic -fno-pie -fno-stack-protector -fno-threadsafe-statics -mno-mmx -mno-sse -mno-80387 \
-mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections \
-U__linux__ -U__linux -Ulinux -U__gnu_linux__ -U__unix__ -U__unix -Uunix -D__MSDOS__")
# The compiler check cannot link a program for DOS without the runtime that this build makes.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(QUENDERLIN_DOS ON CACHE BOOL "Build the MS-DOS executable" FORCE)
