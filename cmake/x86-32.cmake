# Build of a 32-bit x86 Linux checker, where long is 32 bits wide (Debian
# package g++-multilib):
#	cmake -S . -B build-32 --toolchain cmake/x86-32.cmake -DBUILD_TESTING=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
