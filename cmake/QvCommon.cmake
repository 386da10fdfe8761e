# Shared build settings: warnings, sanitizers, test and benchmark helpers.

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# qv_warnings(target): the project's warning set, errors when QV_WERROR is on.
function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
  if(QV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Windows builds, then the declarations of libraries, deliverables and the
# kernel driver.
include(QvWindows)
include(QvLibraries)
include(QvVersion)

# GoogleTest is built from its sources with each tree, so that 32-bit and
# sanitizer builds get a matching one.
set(QV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest (with GoogleMock) sources")

if(QV_TESTS)
  enable_testing()
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${QV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  endif()
endif()

# qv_test(name SOURCES a.cpp ... LIBS x y ... [LABELS l]): one GoogleTest
# executable registered as one ctest test.
function(qv_test name)
  if(NOT QV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest_main)
  qv_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# qv_bench(name SOURCES ... LIBS ...): a Google Benchmark executable, also run
# once briefly under ctest (label "bench") so that it cannot rot.
function(qv_bench name)
  if(NOT QV_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
  qv_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name} PROPERTIES LABELS bench)
endfunction()
