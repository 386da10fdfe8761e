# Windows x64 cross build (mingw-w64): the DLLs, the kernel driver, the
# 64-bit API library and the console utility.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
