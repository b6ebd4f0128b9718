# SPDX-License-Identifier: MIT
# What a program needs to link the installed library, for the CMake package
# and the pkg-config file.
#
# bifax.pc is written for the install tree.  Its paths are relative to the
# file's own place (${pcfiledir}), so it stays right under whatever prefix
# `cmake --install --prefix` puts it.
set(bifax_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${bifax_pc_dir}")
  # An absolute library directory does not move with the prefix.
  set(BIFAX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  # One ".." per component of lib/pkgconfig (or lib/<triplet>/pkgconfig).
  file(RELATIVE_PATH bifax_pc_up "/p/${bifax_pc_dir}" "/p")
  string(REGEX REPLACE "/$" "" bifax_pc_up "${bifax_pc_up}")
  set(BIFAX_PC_PREFIX "\${pcfiledir}/${bifax_pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(BIFAX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(BIFAX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()

# A static libbifax is C++ inside a C interface: a program linked by the C
# compiler needs the C++ runtime, that is what the C++ compiler links beyond
# what the C compiler does (stdc++ and m with GCC).  The CMake package adds
# it for such programs, the pkg-config file as Libs.private.
set(BIFAX_PC_LIBS_PRIVATE "")
if(NOT BUILD_SHARED_LIBS)
  set(bifax_runtime ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  if(bifax_runtime AND CMAKE_C_IMPLICIT_LINK_LIBRARIES)
    list(REMOVE_ITEM bifax_runtime ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
  endif()
  if(bifax_runtime)
    list(REMOVE_DUPLICATES bifax_runtime)
    target_link_libraries(bifax INTERFACE "$<$<LINK_LANGUAGE:C>:${bifax_runtime}>")
    list(TRANSFORM bifax_runtime PREPEND "-l" REGEX "^[^-/]")
    list(JOIN bifax_runtime " " bifax_runtime)
    set(BIFAX_PC_LIBS_PRIVATE "Libs.private: ${bifax_runtime}")
  endif()
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/bifax.pc.in ${CMAKE_CURRENT_BINARY_DIR}/bifax.pc @ONLY)
