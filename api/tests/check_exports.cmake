# Checks that a build of busapi-32 exports exactly the names of its export
# table (and DllMain, which the simulated PC's loader looks up by name):
# each data export as an object, each function as code, nothing else.
#
#   cmake -DLIB=busapi-32.so -DTABLE=busapi-32.exports -DNM=nm -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} cannot read ${LIB}: ${err}")
endif()
string(REPLACE "\n" ";" out_lines "${out}")
set(have "")
foreach(l ${out_lines})
  if(l MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    list(APPEND have "${CMAKE_MATCH_2} ${CMAKE_MATCH_1}")
  endif()
endforeach()

file(STRINGS ${TABLE} table_lines REGEX "^[0-9]")
set(want "DllMain T")
foreach(l ${table_lines})
  string(REGEX MATCH "^([0-9]+)[ \t]+([A-Za-z_0-9]+)[ \t]+([a-z0-9]+)" m "${l}")
  if(CMAKE_MATCH_3 STREQUAL "data")
    list(APPEND want "${CMAKE_MATCH_2} data")
  else()
    list(APPEND want "${CMAKE_MATCH_2} T")
  endif()
endforeach()

# nm's letter of an initialised or read-only object: D, B, R (G and S on
# some targets); of code: T.
set(have_kinds "")
foreach(h ${have})
  if(h MATCHES "^(.+) [DBRGSV]$")
    list(APPEND have_kinds "${CMAKE_MATCH_1} data")
  else()
    list(APPEND have_kinds "${h}")
  endif()
endforeach()
list(SORT want)
list(SORT have_kinds)
if(NOT want STREQUAL have_kinds)
  set(missing ${want})
  list(REMOVE_ITEM missing ${have_kinds})
  set(extra ${have_kinds})
  list(REMOVE_ITEM extra ${want})
  message(FATAL_ERROR "${LIB} does not export exactly its table.\nmissing or of another kind: ${missing}\nexported beyond the table: ${extra}")
endif()
list(LENGTH want n)
message(STATUS "${LIB}: the ${n} exports of the table, nothing else")
