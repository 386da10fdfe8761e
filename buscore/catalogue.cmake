# The message catalogue, wire form and protocol signatures, card model table
# and USB firmware images.
list(APPEND QV_BUSCORE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/gpibmsg_um.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpibproto.cpp
)

foreach(t gpibmsg gpibproto)
  qv_test(buscore_${t}_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}_test.cpp
    LIBS buscore_obj kivc_obj sarnu_obj qv_testsupport)
endforeach()
