# Declarations of the libraries every folder uses: portable libraries with
# their user-mode and kernel-mode objects side by side, further variants of
# them, helper object libraries (test hosts, fixtures), deliverables and the
# kernel driver image.
#
# Every library is compiled once per variant into an object library and
# reached through one link target that carries its objects and those of
# everything it builds on:
#
#   qv_portable_library(kivc SOURCES kiv.cpp kiv_um.cpp ... USES sarnu)
#     kivc_obj          user-mode objects of the sources
#     kivc_kobj         kernel-mode objects: the sources without *_um.cpp,
#                       QV_KERNEL defined, no exceptions, RTTI or thread-safe
#                       statics
#     qv::kivc          link target: kivc_obj's objects and qv::sarnu
#     qv::kivc_kernel   link target: kivc_kobj's objects and qv::sarnu_kernel
#
# Tests, deliverables and the driver name only link targets; a target that
# links two of them that share a library gets its objects once.

# Kernel variants exist where a kernel driver is built: everywhere but the
# Windows x86 tree (the driver is x64 only there).
if(WIN32 AND NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QV_KERNEL_VARIANTS OFF)
else()
  set(QV_KERNEL_VARIANTS ON)
endif()

# Code that runs inside the kernel driver is compiled with QV_KERNEL defined
# and without exceptions, RTTI or thread-safe statics (no C++ runtime to back
# them). User-mode-only code lives in sources ending in _um.cpp (left out of
# the kernel variant) and in header parts inside #ifndef QV_KERNEL.
set(QV_KERNEL_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

# qv_link_target(link obj LIBS lib...): the link target `link` (an interface
# library named qv_<x>, reached as qv::<x>) of object library obj: obj's
# objects, obj's usage requirements and the link targets in LIBS.
function(qv_link_target link obj)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  string(REPLACE "::" "_" real ${link})
  add_library(${real} INTERFACE)
  add_library(${link} ALIAS ${real})
  target_sources(${real} INTERFACE $<TARGET_OBJECTS:${obj}>)
  target_link_libraries(${real} INTERFACE ${obj} ${T_LIBS})
  set_target_properties(${real} PROPERTIES QV_OBJECTS ${obj})
endfunction()

# qv_object_library(name SOURCES src... [LIBS lib...] [DEFINITIONS def...]):
# a helper library of tests (a test host, a fixture): object library
# name_obj, link target qv::name. LIBS are linked publicly (link targets,
# stand-ins, GoogleTest); the sources' folder is its include folder.
function(qv_object_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_library(${name}_obj OBJECT ${L_SOURCES})
  target_include_directories(${name}_obj PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_obj PUBLIC ${L_LIBS})
  if(L_DEFINITIONS)
    target_compile_definitions(${name}_obj PUBLIC ${L_DEFINITIONS})
  endif()
  qv_warnings(${name}_obj)
  qv_link_target(qv::${name} ${name}_obj)
endfunction()

# qv_portable_library(name SOURCES src... [USES lib...] [USER_LIBS lib...]
#                     [USER_ONLY]):
# a library of the product that the kernel driver may hold.
#   USES       portable libraries it builds on (names as declared here);
#              each variant links the same variant of them
#   USER_LIBS  further libraries of the user-mode variant (plat_win32)
#   USER_ONLY  no kernel variant: nothing of it runs in the kernel
# The sources' folder is the include folder of every variant.
function(qv_portable_library name)
  cmake_parse_arguments(L "USER_ONLY" "" "SOURCES;USES;USER_LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(srcs "")
  set(ksrcs "")
  foreach(s ${L_SOURCES})
    if(NOT IS_ABSOLUTE "${s}")
      set(s ${dir}/${s})
    endif()
    list(APPEND srcs ${s})
    if(NOT s MATCHES "_um\\.cpp$")
      list(APPEND ksrcs ${s})
    endif()
  endforeach()

  set(uses "")
  set(kuses "")
  set(objs "")
  foreach(u ${L_USES})
    list(APPEND uses qv::${u})
    list(APPEND kuses qv::${u}_kernel)
    list(APPEND objs ${u}_obj)
  endforeach()

  # User mode.
  add_library(${name}_obj OBJECT ${srcs})
  target_include_directories(${name}_obj PUBLIC ${dir})
  target_link_libraries(${name}_obj PUBLIC ${objs} ${L_USER_LIBS})
  qv_warnings(${name}_obj)
  qv_link_target(qv::${name} ${name}_obj LIBS ${uses})
  # What a further variant (qv_portable_variant) compiles again.
  set_target_properties(qv_${name} PROPERTIES QV_SOURCES "${srcs}" QV_USES "${L_USES}"
    QV_USER_LIBS "${L_USER_LIBS}" QV_DIR ${dir})

  # Kernel mode.
  if(L_USER_ONLY OR NOT QV_KERNEL_VARIANTS)
    return()
  endif()
  set(kobjs "")
  foreach(u ${L_USES})
    list(APPEND kobjs ${u}_kobj)
  endforeach()
  add_library(${name}_kobj OBJECT ${ksrcs})
  target_include_directories(${name}_kobj PUBLIC ${dir})
  target_compile_definitions(${name}_kobj PUBLIC QV_KERNEL)
  target_compile_options(${name}_kobj PRIVATE ${QV_KERNEL_CXX_FLAGS})
  # Kernel code reaches the platform through plat_kernel.h: the stand-ins'
  # headers here, the tool chain's driver kit on Windows.
  target_link_libraries(${name}_kobj PUBLIC ${kobjs} plat_headers)
  qv_warnings(${name}_kobj)
  qv_link_target(qv::${name}_kernel ${name}_kobj LIBS ${kuses})
endfunction()

# qv_portable_variant(name variant DEFINITIONS def... [LIBS lib...]): one
# more user-mode variant of portable library name, compiled with the
# definitions (e.g. the bus core with port I/O for tests on the simulated
# chip): object library name_variant_obj, link target qv::name_variant, over
# the user-mode variants of the libraries it uses.
function(qv_portable_variant name variant)
  cmake_parse_arguments(V "" "" "DEFINITIONS;LIBS" ${ARGN})
  get_target_property(srcs qv_${name} QV_SOURCES)
  get_target_property(uses qv_${name} QV_USES)
  get_target_property(ulibs qv_${name} QV_USER_LIBS)
  get_target_property(dir qv_${name} QV_DIR)
  set(luses "")
  set(objs "")
  foreach(u ${uses})
    list(APPEND luses qv::${u})
    list(APPEND objs ${u}_obj)
  endforeach()
  set(obj ${name}_${variant}_obj)
  add_library(${obj} OBJECT ${srcs})
  target_include_directories(${obj} PUBLIC ${dir})
  target_compile_definitions(${obj} PUBLIC ${V_DEFINITIONS})
  target_link_libraries(${obj} PUBLIC ${objs} ${ulibs} ${V_LIBS})
  qv_warnings(${obj})
  qv_link_target(qv::${name}_${variant} ${obj} LIBS ${luses})
endfunction()

# qv_deliverable(target [LIBS link...]): a shared library named exactly as
# the deliverable (libsarnu -> libsarnu.so / libsarnu.dll) holding the
# objects of the link targets in LIBS (created here unless the target
# exists). Programs that link it get the libraries' headers, not their
# objects again. A Windows DLL exports its flat interface and its classes.
function(qv_deliverable target)
  cmake_parse_arguments(D "" "" "LIBS" ${ARGN})
  if(NOT TARGET ${target})
    add_library(${target} SHARED)
  endif()
  foreach(l ${D_LIBS})
    target_link_libraries(${target} PRIVATE ${l})
    get_target_property(real ${l} ALIASED_TARGET)
    if(real)
      get_target_property(obj ${real} QV_OBJECTS)
      if(obj)
        target_link_libraries(${target} INTERFACE ${obj})
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES PREFIX "")
  qv_warnings(${target})
  qv_win_dll_exports(${target})
endfunction()

# qv_kernel_driver(target SOURCES src... [USES lib...] [LIBS lib...]): the
# kernel-mode driver image built from the driver's own sources and the
# kernel variants of the portable libraries in USES.
#
# Windows x64: target.sys, a native-subsystem image whose entry point is
# DriverEntry, linked without the C or C++ runtime against ntoskrnl.exe,
# HAL.dll and USBD.SYS only. The driver's sources provide the few runtime
# pieces it needs (a pure-virtual handler, operator delete for virtual
# destructors); memcpy, memset and the like come from ntoskrnl. Static
# objects with constructors are not run: there is no runtime to run them.
# Elsewhere: a shared library that the kernel stand-in loads; LIBS are
# linked there only.
function(qv_kernel_driver target)
  cmake_parse_arguments(D "" "" "SOURCES;USES;LIBS" ${ARGN})
  if(NOT QV_KERNEL_VARIANTS)
    message(STATUS "${target}: the kernel driver is built for x64 only")
    return()
  endif()
  add_library(${target} SHARED ${D_SOURCES})
  foreach(u ${D_USES})
    target_link_libraries(${target} PRIVATE qv::${u}_kernel)
  endforeach()
  target_compile_definitions(${target} PRIVATE QV_KERNEL)
  target_compile_options(${target} PRIVATE ${QV_KERNEL_CXX_FLAGS})
  set_target_properties(${target} PROPERTIES PREFIX "")
  qv_warnings(${target})
  if(WIN32)
    set_target_properties(${target} PROPERTIES SUFFIX ".sys")
    target_link_options(${target} PRIVATE
      -nostdlib -nostartfiles
      -Wl,--subsystem,native -Wl,--entry,DriverEntry
      -Wl,--exclude-all-symbols
      # No link time in the header: a rebuild of the same sources gives the
      # same image.
      -Wl,--no-insert-timestamp)
    target_link_libraries(${target} PRIVATE ntoskrnl hal usbd gcc)
    qv_win_register(driver ${target})
  else()
    target_link_libraries(${target} PRIVATE ${D_LIBS})
  endif()
endfunction()
