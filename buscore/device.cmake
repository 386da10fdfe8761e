# The device protocol (gdi), the test protocol (gti) and the module
# descriptor with the card memory layout (gkiv_c).
list(APPEND QV_BUSCORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gdi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gdi_um.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gti.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gkiv_c.cpp
)

if(QV_TESTS)
  qv_test(buscore_gkiv_fresh_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/gkiv_c_fresh_test.cpp
    LIBS buscore_obj kivc_obj sarnu_obj)
endif()

# The deliverable exports the module, the card functions and the
# framework's flat functions under their plain names.
if(QV_TESTS AND NOT WIN32 AND CMAKE_NM)
  set(names kvGpib ctKvGpib getMemGifCard newGifCard deleteGifCard ctGifCard ctGifControl ctGifDevice
    ctGifTest KivMod_getDriverDesc getRegionBySize KivCard_interrupt KivCard_timer KivCard_print
    KivCard_startIterDrivers KivCard_iterateDrivers KivDriver_szName KivDriver_print KivDriver_init
    KivDriver_fini KivDriver_startIterChannels KivDriver_iterateChannels KivChanKern_num
    KivChanKern_szProto KivChanKern_setHandle KivChanKern_canput KivChanKern_canget
    KivChanKern_allocDownBuf KivChanKern_putDownBuf KivChanKern_getUpBuf KivChanKern_releaseUpBuf
    KivMsgDownBuf_pControl KivMsgDownBuf_pData KivMsgDownBuf_sizeDataMax KivMsgDownBuf_setDataLim
    KivMsgUpBuf_pControl KivMsgUpBuf_sizeControl KivMsgUpBuf_pData KivMsgUpBuf_sizeData
    KivProto_szProto KivProto_szName KivProto_match)
  add_test(NAME buscore_exports
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:libbuscore> "-DNAMES=${names}"
      -P ${CMAKE_CURRENT_LIST_DIR}/tests/check_exports.cmake)
endif()

# End-to-end tests of whole cards built through the module, on the
# simulated chips and bus (port form of the bus core, created by
# controller.cmake). Deferred behind the controller's own deferred set-up.
function(qv_buscore_device_tests)
  if(NOT QV_TESTS OR NOT TARGET hw_sim OR NOT TARGET buscore_port_obj)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_library(buscore_gdev_harness OBJECT ${dir}/gdev_harness.cpp)
  target_link_libraries(buscore_gdev_harness PUBLIC buscore_port_obj kivc_obj sarnu_obj hw_sim
    qv_testsupport gtest)
  qv_warnings(buscore_gdev_harness)

  qv_test(buscore_device_test
    SOURCES ${dir}/gkiv_c_test.cpp ${dir}/gti_test.cpp ${dir}/gdi_test.cpp
    LIBS buscore_gdev_harness buscore_port_obj kivc_obj sarnu_obj hw_sim qv_testsupport)
  qv_bench(buscore_device_bench
    SOURCES ${dir}/gdev_bench.cpp
    LIBS buscore_gdev_harness buscore_port_obj kivc_obj sarnu_obj hw_sim qv_testsupport gtest)
endfunction()
cmake_language(DEFER CALL qv_buscore_device_tests)
