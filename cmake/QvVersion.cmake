# Version texts made at build time.
#
# qv_build_version(target PREFIX P VERSION x.y HEADER name.h): before target
# compiles, every build writes name.h into the target's build folder (an
# include folder of the target) with
#   P_VERSION          "x.y"
#   P_VERSION_NUMBERS  x,y,0,0 (the four numbers of a version resource)
#   P_BUILD_TIME       "YYYY-MM-DDTHH:MM:SS+00:00"
#   P_VERSION_TEXT     "x.y  YYYY-MM-DDTHH:MM:SS+00:00 "
# The build time is SOURCE_DATE_EPOCH when set, else the time of the last
# commit, so that the same sources give the same binary; only outside a
# checkout is it the time of the build. The header is rewritten only when its
# text changes, so a rebuild recompiles nothing for it.
#
# Run with cmake -P (by the build): writes OUTPUT for PREFIX and VERSION,
# taking the commit time from SOURCE_DIR.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    endif()
  endif()
  # string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set.
  string(TIMESTAMP time "%Y-%m-%dT%H:%M:%S+00:00" UTC)
  string(REPLACE "." ";" numbers "${VERSION}")
  list(APPEND numbers 0 0 0 0)
  list(SUBLIST numbers 0 4 numbers)
  string(REPLACE ";" "," numbers "${numbers}")
  set(text "// Made by the build (cmake/QvVersion.cmake): do not edit.
#ifndef ${PREFIX}_VERSION
#define ${PREFIX}_VERSION \"${VERSION}\"
#define ${PREFIX}_VERSION_NUMBERS ${numbers}
#define ${PREFIX}_BUILD_TIME \"${time}\"
#define ${PREFIX}_VERSION_TEXT \"${VERSION}  ${time} \"
#endif
")
  set(old "")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
  endif()
  return()
endif()

set(QV_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(qv_build_version target)
  cmake_parse_arguments(V "" "PREFIX;VERSION;HEADER" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_version)
  set(hdr ${dir}/${V_HEADER})
  add_custom_target(${target}_version
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${hdr}
            -DPREFIX=${V_PREFIX} -DVERSION=${V_VERSION} -P ${QV_VERSION_SCRIPT}
    BYPRODUCTS ${hdr}
    COMMENT "Version text of ${target}"
    VERBATIM)
  add_dependencies(${target} ${target}_version)
  target_include_directories(${target} PRIVATE ${dir})
  set_target_properties(${target} PROPERTIES QV_VERSION_DIR ${dir} QV_VERSION_HEADER ${hdr})
endfunction()
