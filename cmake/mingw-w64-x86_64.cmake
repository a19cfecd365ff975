# Toolchain of the Windows build: Debian's mingw-w64 with POSIX threads
# (std::thread and std::mutex need them), for 64-bit Windows.
#
# Libraries come from two places only: the mingw-w64 sysroot (zlib from
# libz-mingw-w64-dev) and the static libraries that scripts/windows-deps.sh
# builds from Debian's source packages into build/windows-deps/, whose current
# install folders it lists in build/windows-deps/prefixes.cmake. The
# header-only part (Boost's Asio and Beast) is Debian's host headers, reached
# through a folder that links to just that tree, so that nothing else of
# /usr/include leaks into the build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(PARLIX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PARLIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PARLIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PARLIX_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${PARLIX_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${PARLIX_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The executables run alone: the compiler's runtime (libgcc, libstdc++,
# winpthread) is linked in rather than shipped as DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Release executables carry no symbols (a third of their size).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

get_filename_component(PARLIX_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps" ABSOLUTE)
set(PARLIX_WINDOWS_DEPS "${PARLIX_WINDOWS_DEPS}" CACHE PATH "Dependencies of the Windows build")
# While scripts/windows-deps.sh builds them, the libraries built so far come
# from the environment.
if(DEFINED ENV{PARLIX_WINDOWS_PREFIXES})
  set(PARLIX_WINDOWS_PREFIXES "$ENV{PARLIX_WINDOWS_PREFIXES}")
elseif(EXISTS "${PARLIX_WINDOWS_DEPS}/prefixes.cmake")
  include("${PARLIX_WINDOWS_DEPS}/prefixes.cmake")
else()
  message(FATAL_ERROR "The Windows libraries are not built: run scripts/install-deps.sh windows")
endif()
set(PARLIX_HOST_HEADERS "${PARLIX_WINDOWS_DEPS}/host-headers")

set(CMAKE_FIND_ROOT_PATH /usr/${PARLIX_MINGW_TRIPLET} ${PARLIX_WINDOWS_PREFIXES} ${PARLIX_HOST_HEADERS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Boost is used for its headers alone; its CMake files describe the host's
# installation, so the header search of FindBoost is used instead.
set(Boost_NO_BOOST_CMAKE ON)
set(BOOST_INCLUDEDIR "${PARLIX_HOST_HEADERS}/include")

# zlib of libz-mingw-w64-dev, the static library rather than its DLL's.
set(ZLIB_LIBRARY /usr/${PARLIX_MINGW_TRIPLET}/lib/libz.a)
set(ZLIB_INCLUDE_DIR /usr/${PARLIX_MINGW_TRIPLET}/include)

# pkg-config sees only the libraries built for Windows, and gives the link
# lines of static linking (a library's own dependencies included).
set(PKG_CONFIG_ARGN --static)
set(ENV{PKG_CONFIG_LIBDIR} "")
foreach(prefix ${PARLIX_WINDOWS_PREFIXES})
  foreach(dir lib/pkgconfig share/pkgconfig)
    if(IS_DIRECTORY "${prefix}/${dir}")
      set(ENV{PKG_CONFIG_LIBDIR} "$ENV{PKG_CONFIG_LIBDIR}:${prefix}/${dir}")
    endif()
  endforeach()
endforeach()
string(REGEX REPLACE "^:" "" _libdir "$ENV{PKG_CONFIG_LIBDIR}")
set(ENV{PKG_CONFIG_LIBDIR} "${_libdir}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
