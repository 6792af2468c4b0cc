# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the converter and its engine for 64-bit Windows with Debian's mingw-w64
# (posix threads, for std::thread). TESSALINE_WINDOWS_DEPS is the prefix holding the
# libraries built for Windows (scripts/windows.sh), looked up through pkg-config.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TESSALINE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TESSALINE_WINDOWS_DEPS)
    set(ENV{PKG_CONFIG_LIBDIR} ${TESSALINE_WINDOWS_DEPS}/lib/pkgconfig)
endif()

# The C++ runtime, threads and every library go into the programs themselves: a deployed
# converter is Quenlet.exe and its engine DLL, nothing else.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

# Test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

