# Shared build settings: warnings, sanitizers, test and benchmark helpers.

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The fuzz tree (clang only): every object carries libFuzzer's coverage
# instrumentation; only the fuzz targets link the fuzzer itself
# (qv_fuzz_target in tests/fuzz).
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (the fuzz preset uses clang-14)")
  endif()
  # Clang's undefined-behaviour checks include calls through a pointer of
  # another function type, which is how the kernel calls a DPC routine that
  # IoInitializeDpcRequest stored as a deferred routine: the driver kit's
  # own cast, not a fault of the driver.
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize=function)
  # The bounded runs of the targets are its tests.
  enable_testing()
endif()

# qv_warnings(target): the project's warning set, errors when QV_WERROR is on.
# Clang knows no -Wshadow=local (its -Wshadow also covers members and
# globals, which the tree does not hold itself to), and it reports private
# fields that no code reads, which some classes keep for their layout.
function(qv_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wno-unused-private-field)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
  endif()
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
    add_subdirectory(${QV_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  endif()
  # The main function of every test program: GoogleTest's, guarded against
  # a program that ends before its summary (tests/support/test_main.cpp).
  add_library(qv_test_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/../tests/support/test_main.cpp)
  target_link_libraries(qv_test_main PUBLIC gtest)
  qv_warnings(qv_test_main)
endif()

# qv_test(name SOURCES a.cpp ... LIBS x y ... [LABELS l]): one GoogleTest
# executable (with the guarded main) registered as one ctest test.
function(qv_test name)
  if(NOT QV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gmock qv_test_main)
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
