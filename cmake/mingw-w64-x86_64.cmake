# Cross-compilation for 64-bit Windows with MinGW-w64 (posix thread model, so
# that std::thread and std::mutex are available).
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DFURNACE_PLUGIN_ONLY=ON
# The whole project also needs the libraries of scripts/build-windows-deps.sh:
#   FURNACE_WINDOWS_DEPS=PREFIX cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FURNACE_MINGW_TRIPLET x86_64-w64-mingw32 CACHE STRING "MinGW-w64 target triplet")
set(_prefix ${FURNACE_MINGW_TRIPLET})

find_program(CMAKE_C_COMPILER NAMES ${_prefix}-gcc-posix ${_prefix}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_prefix}-g++-posix ${_prefix}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_prefix}-windres)
find_program(CMAKE_AR NAMES ${_prefix}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${_prefix}-ranlib REQUIRED)
find_program(CMAKE_DLLTOOL NAMES ${_prefix}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${_prefix}-objdump)

# Libraries and headers of the target only; programs of the build machine.
# FURNACE_WINDOWS_DEPS (a cache variable, or the environment, which also
# reaches CMake's test compilations) is the prefix of the libraries built for
# the target by scripts/build-windows-deps.sh.
if(NOT FURNACE_WINDOWS_DEPS AND DEFINED ENV{FURNACE_WINDOWS_DEPS})
  set(FURNACE_WINDOWS_DEPS "$ENV{FURNACE_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH ${FURNACE_WINDOWS_DEPS} /usr/${_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC runtime, the C++ library and the threads library (winpthread) go
# into the DLL, so that it needs no MinGW runtime DLL beside it; -static makes
# the linker take the static winpthread, which the C++ library needs in the
# posix thread model. System DLLs (KERNEL32, msvcrt, ole32, OLEAUT32) and the
# host stay imports: they exist only as import libraries.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
