# Controller chip access (gca), the controller protocol (gco) and its
# transfers. The library build reaches the chip through a memory-mapped
# window; the kernel build (QV_KERNEL) through port I/O.
list(APPEND QV_BUSCORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/gca.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gca_um.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gco.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gco_trf.cpp
)

if(QV_TESTS)
  # The memory form of the register window, against an array.
  qv_test(buscore_gca_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/gca_mem_test.cpp
    LIBS buscore_obj kivc_obj sarnu_obj qv_testsupport)
endif()

# End-to-end tests run the port form on the simulated chip: the bus core is
# compiled once more with port I/O, which the test host routes to the chip.
# Deferred to the end of this folder so that every area's sources are known.
function(qv_buscore_port_tests)
  if(NOT QV_TESTS OR NOT TARGET hw_sim)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(buscore_port_obj OBJECT ${QV_BUSCORE_SOURCES})
  target_compile_definitions(buscore_port_obj PUBLIC QV_GCA_PORT_IO)
  target_include_directories(buscore_port_obj PUBLIC ${dir})
  target_link_libraries(buscore_port_obj PUBLIC kivc_obj plat_headers)
  qv_warnings(buscore_port_obj)

  add_library(buscore_gco_harness OBJECT ${dir}/tests/gco_harness.cpp)
  target_link_libraries(buscore_gco_harness PUBLIC buscore_port_obj kivc_obj sarnu_obj hw_sim
    qv_testsupport gtest)
  qv_warnings(buscore_gco_harness)

  qv_test(buscore_gco_test
    SOURCES ${dir}/tests/gca_test.cpp ${dir}/tests/gco_test.cpp ${dir}/tests/gco_trf_test.cpp
    LIBS buscore_gco_harness buscore_port_obj kivc_obj sarnu_obj hw_sim qv_testsupport)
  qv_bench(buscore_gco_bench
    SOURCES ${dir}/tests/gco_bench.cpp
    LIBS buscore_gco_harness buscore_port_obj kivc_obj sarnu_obj hw_sim qv_testsupport gtest)
endfunction()
cmake_language(DEFER CALL qv_buscore_port_tests)
