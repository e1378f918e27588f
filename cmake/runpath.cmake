# SPDX-License-Identifier: MIT
# Where our installed binaries look for our libraries.
#
# CMake normally links a build-tree binary with an absolute RUNPATH and
# rewrites it at install time in place; to make room it pads the build
# RUNPATH with ':' ("/build/bin::::::::"), and an empty entry in a RUNPATH
# means the working folder: a build-tree ctconv run from a folder holding a
# libpng16.so.16 would load that copy. Relinking at install time instead
# (CMAKE_NO_BUILTIN_CHRPATH) leaves a plain `cmake --install` without the
# relinked files. So a binary that is installed is linked once, with the
# RUNPATH it is installed with, and that RUNPATH works in both layouts: the
# folder of our libraries relative to the installed binary, then the
# binary's own folder, where the build tree keeps every library beside it.
# Every entry is relative to the binary ($ORIGIN), none to the working
# folder. Binaries that are never installed (the tests) keep CMake's
# absolute build-tree RUNPATH, which is not padded.

# ct_install_runpath(TARGET RELATIVE_FOLDER): TARGET, installed, finds our
# libraries in $ORIGIN/RELATIVE_FOLDER ("" or "." for its own folder).
function(ct_install_runpath target relative)
  if(relative STREQUAL "" OR relative STREQUAL ".")
    set(runpath "$ORIGIN")
  else()
    set(runpath "$ORIGIN/${relative}" "$ORIGIN")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}" BUILD_WITH_INSTALL_RPATH ON)
endfunction()
