# Shared part of the two Windows cross tool chains (mingw-w64). The including
# file sets QV_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
#
# The product compiles against the cross compiler's own Windows and driver-kit
# headers; nothing of platform/ or hw/ joins a Windows build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${QV_MINGW_TRIPLE}-objdump CACHE FILEPATH "cross objdump")
set(CMAKE_DLLTOOL ${QV_MINGW_TRIPLE}-dlltool CACHE FILEPATH "cross dlltool")

# The tool chain's root: Windows headers in include/, driver-kit headers in
# include/ddk/, import libraries (kernel32, ntoskrnl, hal, usbd, ...) in lib/.
set(QV_MINGW_ROOT /usr/${QV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${QV_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

