# The message catalogue, wire form and protocol signatures, card model table
# and USB firmware images.
list(APPEND QV_BUSCORE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/gpibmsg_um.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpibproto.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpibcards.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpibfw_data.cpp
)

foreach(t gpibmsg gpibproto gpibcards)
  qv_test(buscore_${t}_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}_test.cpp
    LIBS buscore_obj kivc_obj sarnu_obj qv_testsupport)
endforeach()

# The firmware images are generated and committed; the generator must still
# produce exactly the committed file.
if(QV_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    add_test(NAME buscore_firmware_generated
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/gen_firmware.py
              --check ${CMAKE_CURRENT_SOURCE_DIR}/gpibfw_data.cpp)
  endif()
endif()
