# The libraries ren is built on, found the same way by ren's own build and by a
# program that uses the installed package (ren-config.cmake includes this file).
include(CMakeFindDependencyMacro)
find_dependency(PkgConfig)
find_dependency(OpenGL COMPONENTS OpenGL)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(GLEW REQUIRED IMPORTED_TARGET glew)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
# libunistring ships neither a CMake package nor a pkg-config file.
if(NOT TARGET ren::unistring)
  find_library(UNISTRING_LIBRARY unistring REQUIRED)
  find_path(UNISTRING_INCLUDE_DIR unistr.h REQUIRED)
  add_library(ren::unistring UNKNOWN IMPORTED)
  set_target_properties(ren::unistring PROPERTIES
    IMPORTED_LOCATION "${UNISTRING_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${UNISTRING_INCLUDE_DIR}")
endif()
