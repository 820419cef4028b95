# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, which std::thread needs), against the libraries that
# scripts/windows-deps.sh builds from Debian's sources into one prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT VANTLE_WINDOWS_DEPS)
  if(DEFINED ENV{VANTLE_WINDOWS_DEPS})
    set(VANTLE_WINDOWS_DEPS "$ENV{VANTLE_WINDOWS_DEPS}")
  else()
    set(VANTLE_WINDOWS_DEPS /var/cache/vantle-windows-deps/x86_64-w64-mingw32)
  endif()
endif()
set(VANTLE_WINDOWS_DEPS "${VANTLE_WINDOWS_DEPS}" CACHE PATH "The prefix scripts/windows-deps.sh fills")
if(NOT EXISTS "${VANTLE_WINDOWS_DEPS}/include")
  message(FATAL_ERROR "No libraries for Windows in ${VANTLE_WINDOWS_DEPS}: run scripts/windows-deps.sh first (make windows does)")
endif()
# Try-compiles get the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTLE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${VANTLE_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not answer with the Linux build's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${VANTLE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows 10 is the oldest system Vantle runs on (Docker Desktop needs it);
# it is also the first with the UTF-8 code page and escape sequences in the
# console.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
# No DLL of MinGW's next to the program: the C++ run-time and winpthreads are
# linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The prefix's headers are found as the system's are on Linux.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${VANTLE_WINDOWS_DEPS}/include")
# GCC 12 warns of an overlapping copy inside std::string at -O3 that cannot
# happen (GCC bug 105329); with warnings as errors it would stop the build.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
