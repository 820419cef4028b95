# Cross build for Linux on arm64 with Debian's cross compiler and the arm64
# builds of the libraries from Debian multiarch (scripts/install-arm64-deps.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Makes find_package and find_library look in /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries that Debian 12 cannot install beside their amd64 twin are
# unpacked here by the install script.
set(VANTLE_ARM64_ROOT "/var/lib/vantle-arm64" CACHE PATH "Unpacked arm64 packages")
list(APPEND CMAKE_PREFIX_PATH "${VANTLE_ARM64_ROOT}/usr")

set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Build-time tools (the asset embedder) and the tests run under qemu.
# The arm64 C library of Debian multiarch provides the loader in /lib.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
