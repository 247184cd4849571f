# Installation: the plug-in with its soname, the stand-in host's libraries (in a
# private folder) and programs with their man pages, the Lua module, the public
# headers, a CMake package, a pkg-config file, and the licence, news and README.  `cmake --install build --prefix P` or `make install PREFIX=P DESTDIR=D`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KEL_INCLUDE_SUBDIR kel_Transform)
set(KEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kel_Transform)
# The stand-in host's libraries are no public API of their own: they go into a
# private folder of the package, where only the plug-in, kelhost and the module
# look for them (and a user's link through the plug-in's packages).
set(KEL_PRIVATE_LIBDIR_NAME kel_Transform)
set(KEL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${KEL_PRIVATE_LIBDIR_NAME})

set_target_properties(kel_Transform PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

# Installed programs and the Lua module find the installed libraries by their own
# place, so the tree works under any prefix and after a DESTDIR staging.
file(RELATIVE_PATH KEL_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(KEL_LUA_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/lua/5.1)
set_target_properties(kelhost PROPERTIES
  INSTALL_RPATH "$ORIGIN/${KEL_BIN_TO_LIB}/${KEL_PRIVATE_LIBDIR_NAME}")
set_target_properties(kel_Transform PROPERTIES INSTALL_RPATH "$ORIGIN/${KEL_PRIVATE_LIBDIR_NAME}")
set_target_properties(kel_bitmap kel_log PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(kelhost_module PROPERTIES
  INSTALL_RPATH "$ORIGIN/../../${KEL_PRIVATE_LIBDIR_NAME}")
# An installed kelhost finds the installed plug-in in the library folder.
target_compile_definitions(kelhost PRIVATE KEL_BIN_TO_LIB="${KEL_BIN_TO_LIB}")

target_include_directories(kel_Transform INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${KEL_INCLUDE_SUBDIR}>)

install(TARGETS kel_Transform EXPORT kel_TransformTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${KEL_INCLUDE_SUBDIR})
install(TARGETS kel_bitmap kel_log EXPORT kel_TransformTargets
  LIBRARY DESTINATION ${KEL_PRIVATE_LIBDIR})
install(TARGETS kelhost kelcancel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KEL_MAN_DIR}/kelhost.1 ${KEL_MAN_DIR}/kelcancel.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# For a stock lua5.1: package.cpath gets PREFIX/LIBDIR/lua/5.1/?.so.
install(TARGETS kelhost_module LIBRARY DESTINATION ${KEL_LUA_MODULE_DIR})

# Public headers, with the folders that their includes name.
install(FILES Source/Include/OutputStuff.h Source/Include/LBitmap.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${KEL_INCLUDE_SUBDIR}/Source/Include)
install(FILES transform/BitmapLibrary.h transform/CommonLogger.h
  ${KEL_GENERATED_DIR}/transform/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${KEL_INCLUDE_SUBDIR}/transform)
install(FILES imaging/ImageTransform.h imaging/ColorMath.h imaging/ImageConvertor.h
  imaging/NearestEntrySearch.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${KEL_INCLUDE_SUBDIR}/imaging)

install(EXPORT kel_TransformTargets NAMESPACE kel_Transform::
  DESTINATION ${KEL_CMAKE_DIR})
configure_package_config_file(cmake/kel_TransformConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kel_TransformConfig.cmake INSTALL_DESTINATION ${KEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kel_TransformConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kel_TransformConfig.cmake
  ${CMAKE_BINARY_DIR}/kel_TransformConfigVersion.cmake DESTINATION ${KEL_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so it stays right for
# any --prefix and DESTDIR.
file(RELATIVE_PATH KEL_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KEL_PC_TO_PREFIX "${KEL_PC_TO_PREFIX}")
configure_file(cmake/kel_Transform.pc.in ${CMAKE_BINARY_DIR}/kel_Transform.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kel_Transform.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES LICENSE NEWS.md README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
