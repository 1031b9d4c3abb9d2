# Builds for macOS on Linux: zig's clang with the macOS headers, libc++ and Mach-O linker that zig
# bundles (scripts/macos/build installs it and writes the wrappers). CMake then takes its APPLE
# branches, the per-platform files and the link lines of a Mac build.
#   QUORVEX_DARWIN_TOOLS   folder with cc, c++, ar and ranlib for one architecture
#   QUORVEX_DARWIN_PREFIX  what is built for that architecture: libcrypto, pugixml, and the
#                          header-only libraries' headers
#   QUORVEX_DARWIN_ARCH    arm64 or x86_64
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR ${QUORVEX_DARWIN_ARCH})
# zig's target names the system version (macOS 11, the first on Apple silicon); no -arch, no SDK.
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
# Passed on to the compiler checks that CMake runs in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  QUORVEX_DARWIN_TOOLS QUORVEX_DARWIN_PREFIX QUORVEX_DARWIN_ARCH)

set(CMAKE_C_COMPILER ${QUORVEX_DARWIN_TOOLS}/cc)
set(CMAKE_CXX_COMPILER ${QUORVEX_DARWIN_TOOLS}/c++)
set(CMAKE_AR ${QUORVEX_DARWIN_TOOLS}/ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${QUORVEX_DARWIN_TOOLS}/ranlib CACHE FILEPATH "" FORCE)

# The libraries come from the prefix alone: nothing of this Linux machine's may be linked, and
# /usr/include, whose C library headers are glibc's, is never on the include path. The prefix's
# include folder plays the part of Homebrew's on a Mac.
set(CMAKE_FIND_ROOT_PATH ${QUORVEX_DARWIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_ROOT_DIR ${QUORVEX_DARWIN_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} ${QUORVEX_DARWIN_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(CMAKE_C_FLAGS_INIT "-isystem ${QUORVEX_DARWIN_PREFIX}/include")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${QUORVEX_DARWIN_PREFIX}/include")
