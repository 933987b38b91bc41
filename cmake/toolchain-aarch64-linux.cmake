# Cross build of the Linux program for 64-bit ARM (a Raspberry Pi 3 or later with a 64-bit
# system) with Debian's g++-aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests need GoogleTest and the other test tools for this machine's processor, which the
# cross build does not have; and the program goes to a machine that has none of its
# libraries, so it carries them (static).
set(CORVANEL_TESTS OFF CACHE BOOL "Build the tests")
set(CORVANEL_STATIC ON CACHE BOOL "Link the Linux program statically (the Linux download archives)")
