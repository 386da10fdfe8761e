# Windows builds of the deliverables (mingw-w64 cross tool chains, see
# cmake/mingw-*.cmake).
#
# Every Windows binary registers itself with a kind (dll, driver, deflib,
# console) in the global property QV_WIN_BINARIES; the top-level file writes
# them to win-binaries.txt in the build tree, which
# scripts/check-win-binaries.sh reads to check each binary's tables.

# The driver-kit headers live in include/ddk of the tool chain and include
# each other without the ddk/ prefix. They come after the ordinary Windows
# headers, since a few names exist in both folders.
if(WIN32)
  if(NOT QV_MINGW_ROOT)
    message(FATAL_ERROR "Windows builds use cmake/mingw-x86_64.cmake or cmake/mingw-i686.cmake")
  endif()
  set(QV_WIN_DDK_INCLUDE ${QV_MINGW_ROOT}/include/ddk)
  add_compile_options(-idirafter ${QV_WIN_DDK_INCLUDE})
  # The runtime of the compiler goes into each binary, so that a DLL or
  # program needs nothing beyond the system's own DLLs.
  add_link_options(-static-libgcc -static-libstdc++)
endif()

# qv_seh_sources(target SOURCES src... INCLUDES dir...): sources of a kernel
# image that guard a call with __try/__except (structured exception
# handling). GCC has none, so in the Windows build clang compiles them for
# the same target and ABI (-fms-extensions), against the tool chain's own
# Windows and driver-kit headers: the objects carry the unwind data that
# the kernel's __C_specific_handler (imported from ntoskrnl) follows, and
# the GCC-built image links them. Only C-linkage functions cross between
# the two compilers. Elsewhere the sources join the target as usual (the
# kernel stand-in emulates __try/__except).
function(qv_seh_sources target)
  cmake_parse_arguments(S "" "" "SOURCES;INCLUDES" ${ARGN})
  if(NOT WIN32)
    target_sources(${target} PRIVATE ${S_SOURCES})
    return()
  endif()
  find_program(QV_SEH_CLANG NAMES clang-14 clang)
  if(NOT QV_SEH_CLANG)
    message(FATAL_ERROR "${target}: clang (Debian package clang-14) compiles the guarded "
      "sources of the Windows kernel image; scripts/setup.sh installs it")
  endif()
  execute_process(COMMAND ${QV_SEH_CLANG} -print-resource-dir OUTPUT_VARIABLE res
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(flags --target=${QV_MINGW_TRIPLE} -fms-extensions -std=c++20 -O2 -g
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -DQV_KERNEL
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor
    -nostdinc -isystem ${res}/include -isystem ${QV_MINGW_ROOT}/include -idirafter ${QV_WIN_DDK_INCLUDE})
  if(QV_WERROR)
    list(APPEND flags -Werror)
  endif()
  foreach(dir ${S_INCLUDES})
    list(APPEND flags -I${dir})
  endforeach()
  foreach(src ${S_SOURCES})
    get_filename_component(path ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${target}_seh/${stem}.obj)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${target}_seh
      COMMAND ${QV_SEH_CLANG} ${flags} -MD -MF ${obj}.d -c ${path} -o ${obj}
      DEPENDS ${path}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${src} with structured exception handling (clang)"
      VERBATIM)
    set_source_files_properties(${obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_sources(${target} PRIVATE ${obj})
  endforeach()
endfunction()

# qv_win_register(kind target): lists a Windows binary for the table checks.
# While the global property QV_WIN_REGISTER_AS_BAD is on, binaries go to a
# second list instead: faulty ones that the checks must reject.
function(qv_win_register kind target)
  if(WIN32)
    get_property(bad GLOBAL PROPERTY QV_WIN_REGISTER_AS_BAD)
    if(bad)
      set_property(GLOBAL APPEND PROPERTY QV_WIN_BAD_BINARIES "${kind}:${target}")
    else()
      set_property(GLOBAL APPEND PROPERTY QV_WIN_BINARIES "${kind}:${target}")
    endif()
  endif()
endfunction()

# qv_win_write_manifest(): writes win-binaries.txt (one "kind target file
# [def-file]" line per registered binary) and win-binaries-bad.txt (the
# faulty ones) into the build tree. Called once at the end of the top-level
# file.
function(qv_win_write_manifest)
  qv_win_write_list(QV_WIN_BINARIES win-binaries.txt)
  qv_win_write_list(QV_WIN_BAD_BINARIES win-binaries-bad.txt)
endfunction()

function(qv_win_write_list prop name)
  get_property(bins GLOBAL PROPERTY ${prop})
  set(lines "")
  foreach(b ${bins})
    string(REPLACE ":" ";" kt "${b}")
    list(GET kt 0 kind)
    list(GET kt 1 target)
    set(def "")
    if(kind STREQUAL "deflib")
      get_target_property(def ${target} QV_DEF_FILE)
    endif()
    string(APPEND lines "${kind} ${target} $<TARGET_FILE:${target}> ${def}\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/${name} CONTENT "${lines}")
endfunction()

# qv_win_dll_exports(target): a Windows DLL that exports every symbol of its
# own objects (the flat interface and the classes), without those of the
# compiler's runtime.
function(qv_win_dll_exports target)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
    target_link_options(${target} PRIVATE -Wl,--export-all-symbols -Wl,--exclude-libs,ALL)
    qv_win_register(dll ${target})
  endif()
endfunction()

# Later deliverables --------------------------------------------------------

# qv_win_def_library(target [X86_ONLY] DEF file.def SOURCES ... [LIBS ...]):
# a DLL whose export names and ordinals are fixed by a module-definition
# file. On x86, stdcall functions are exported under their plain names (the
# .def lists them undecorated; the linker binds each to its name@N).
# X86_ONLY: not built in the Windows x64 tree (a library for 32-bit
# processes only); other builds (the simulated PC) build it all the same.
function(qv_win_def_library target)
  cmake_parse_arguments(L "X86_ONLY" "DEF" "SOURCES;LIBS" ${ARGN})
  if(L_X86_ONLY AND WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    return()
  endif()
  add_library(${target} SHARED ${L_SOURCES} ${L_DEF})
  target_link_libraries(${target} PRIVATE ${L_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "")
  qv_warnings(${target})
  if(WIN32)
    if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
      target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
    endif()
    qv_win_register(deflib ${target})
    set_property(TARGET ${target} PROPERTY QV_DEF_FILE ${L_DEF})
  endif()
endfunction()

# qv_win_import_library(target DLL name DEF file.def): an import library for
# an outside DLL that is not built here, made from a module-definition file
# (imports by ordinal where the .def says NONAME). Elsewhere an empty target,
# so that callers link it alike; the simulated PC provides the DLL's stand-in.
function(qv_win_import_library target)
  cmake_parse_arguments(I "" "DLL;DEF" "" ${ARGN})
  if(NOT WIN32)
    add_library(${target} INTERFACE)
    return()
  endif()
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  set(flags "")
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(flags --kill-at)
  endif()
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_DLLTOOL} --dllname ${I_DLL} --input-def ${I_DEF} --output-lib ${lib} ${flags}
    DEPENDS ${I_DEF} VERBATIM)
  add_custom_target(${target}_implib DEPENDS ${lib})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_implib)
  target_link_libraries(${target} INTERFACE ${lib})
endfunction()

# qv_win_console(target SOURCES ... [LIBS ...]): a console program.
function(qv_win_console target)
  cmake_parse_arguments(C "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${C_SOURCES})
  target_link_libraries(${target} PRIVATE ${C_LIBS})
  qv_warnings(${target})
  if(WIN32)
    target_link_options(${target} PRIVATE -mconsole)
    qv_win_register(console ${target})
  endif()
endfunction()
