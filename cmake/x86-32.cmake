# Build of a 32-bit x86 Linux checker, where long is 32 bits wide, with
# Debian's cross compiler (package g++-i686-linux-gnu), which unlike
# g++-multilib coexists with the other cross compilers:
#	cmake -S . -B build-32 --toolchain cmake/x86-32.cmake -DBUILD_TESTING=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
