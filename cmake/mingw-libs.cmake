# SPDX-License-Identifier: MIT
# Where the MinGW toolchains find their libraries: the compiler's own folder
# (Debian's libz-mingw-w64-dev among them), then the static libpng, libtiff
# and LittleCMS that scripts/mingw-libs builds from Debian's source packages
# into build/mingw-libs/TRIPLE (CT_MINGW_LIBS to use another prefix). zlib is
# linked statically too, so that ctconv.exe needs no DLL of it.
macro(ct_mingw_find_root triple)
  if(NOT DEFINED CT_MINGW_LIBS)
    set(CT_MINGW_LIBS "${CMAKE_CURRENT_LIST_DIR}/../build/mingw-libs/${triple}")
  endif()
  get_filename_component(CT_MINGW_LIBS "${CT_MINGW_LIBS}" ABSOLUTE)
  set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${CT_MINGW_LIBS})
  set(ZLIB_USE_STATIC_LIBS ON)
endmacro()
