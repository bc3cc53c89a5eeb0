# Cross build for s390x (big-endian), run under qemu-user:
#   cmake -S . -B build-s390x -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake \
#         -DQELASF_GTEST_FROM_SOURCE=ON -DQELASF_BUILD_TOOLS=OFF
# Debian: apt-get install g++-s390x-linux-gnu qemu-user (and googletest for
# its sources in /usr/src/googletest).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(QELASF_S390X_PREFIX s390x-linux-gnu)
set(CMAKE_C_COMPILER ${QELASF_S390X_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${QELASF_S390X_PREFIX}-g++)
# The symbol check of the library reads it with the target's binutils.
find_program(CMAKE_NM ${QELASF_S390X_PREFIX}-nm REQUIRED)
find_program(CMAKE_READELF ${QELASF_S390X_PREFIX}-readelf REQUIRED)
find_program(CMAKE_AR ${QELASF_S390X_PREFIX}-ar REQUIRED)
find_program(CMAKE_RANLIB ${QELASF_S390X_PREFIX}-ranlib REQUIRED)
find_program(CMAKE_STRIP ${QELASF_S390X_PREFIX}-strip)
find_program(CMAKE_OBJDUMP ${QELASF_S390X_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${QELASF_S390X_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nlohmann-json is headers only and architecture-independent: its package
# is taken from the build machine. Its headers are searched after the
# target's own system headers, so that no header of the build machine
# stands in for one of the target.
set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json CACHE PATH "nlohmann_json package of the build machine")
set(CMAKE_C_FLAGS_INIT "-idirafter /usr/include")
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include")
list(APPEND CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
list(APPEND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)

# Test executables run under qemu-user with the target's C library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x;-L;/usr/${QELASF_S390X_PREFIX})
