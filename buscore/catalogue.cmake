# The message catalogue, wire form and protocol signatures, card model table
# and USB firmware images.
list(APPEND QV_BUSCORE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/gpibmsg_um.cpp
)

qv_test(buscore_gpibmsg_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/gpibmsg_test.cpp
  LIBS buscore_obj kivc_obj sarnu_obj qv_testsupport)
