# Windows x86 cross build (mingw-w64): the 32-bit API libraries (busapi-32
# for 32-bit processes, tavroapi) and the portable code they hold.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QV_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
