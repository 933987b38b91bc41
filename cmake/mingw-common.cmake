# What both mingw-w64 cross builds share; the toolchain file sets CMAKE_SYSTEM_PROCESSOR
# and CORVANEL_MINGW_PREFIX before including this.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: GoogleTest, built with the tests, needs std::thread and std::mutex,
# which the win32 model lacks. Every target links statically, so nothing of it ships as a DLL.
set(CMAKE_C_COMPILER ${CORVANEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVANEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVANEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVANEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
