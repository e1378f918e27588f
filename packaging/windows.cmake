# SPDX-License-Identifier: MIT
# The portable download for Windows: one zip a build (ctfilter-VERSION-win64.zip,
# -win32.zip), made by CPack's ZIP generator (scripts/package). Unzipped, its
# one folder is the whole install: ctconv.exe beside the module and the two
# stand-in DLLs it loads (the C and C++ runtimes, libpng, libtiff, LittleCMS
# and zlib are linked in statically, so nothing else is needed), the licence
# and those of the libraries linked in, the versions of their Debian source
# packages, a README for Windows users and the manual page as text.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CT_WINDOWS_FLAVOUR win64)
else()
  set(CT_WINDOWS_FLAVOUR win32)
endif()
set(CT_ZIP_DIR ".")

# The module as a file, so that it is shipped byte for byte as built; the
# other binaries as targets, which CPack strips of their debug information.
install(FILES "$<TARGET_FILE:ctfilter>" DESTINATION "${CT_ZIP_DIR}" COMPONENT ctfilter)
install(TARGETS ctkernel ctcolour RUNTIME DESTINATION "${CT_ZIP_DIR}" COMPONENT ctfilter)
if(TARGET ctconv)
  install(TARGETS ctconv RUNTIME DESTINATION "${CT_ZIP_DIR}" COMPONENT ctfilter)
endif()
# The imaging codec, for the installer only (windows-installer.cmake): a codec
# is of use once registered, which the installer does.
if(TARGET ctwic)
  install(TARGETS ctwic RUNTIME DESTINATION "${CT_ZIP_DIR}" COMPONENT wic)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION "${CT_ZIP_DIR}" RENAME LICENSE.txt
  COMPONENT ctfilter)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/README-windows.txt DESTINATION "${CT_ZIP_DIR}"
  RENAME README.txt COMPONENT ctfilter)
# The documents of the download, by their paths in it (the installer's
# uninstaller deletes them by name).
set(CT_WINDOWS_DOCUMENTS LICENSE.txt README.txt)
if(EXISTS "${CT_MINGW_LIBS}/VERSIONS")
  install(FILES "${CT_MINGW_LIBS}/VERSIONS" DESTINATION "${CT_ZIP_DIR}/licenses"
    RENAME VERSIONS.txt COMPONENT ctfilter)
  install(DIRECTORY "${CT_MINGW_LIBS}/licenses/" DESTINATION "${CT_ZIP_DIR}/licenses"
    COMPONENT ctfilter)
  file(GLOB_RECURSE ct_licences RELATIVE "${CT_MINGW_LIBS}" "${CT_MINGW_LIBS}/licenses/*")
  list(APPEND CT_WINDOWS_DOCUMENTS licenses/VERSIONS.txt ${ct_licences})
endif()

# The manual page as plain text (groff, as man shows it, without its bold and
# underline), at the width of a console.
find_program(CT_GROFF groff)
if(CT_GROFF)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ctconv.1 ${CMAKE_BINARY_DIR}/packaging/ctconv.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/ctconv.txt
    COMMAND ${CMAKE_COMMAND} -E env GROFF_NO_SGR=1
      ${CT_GROFF} -man -Tascii -P-bcou -rLL=78n ${CMAKE_BINARY_DIR}/packaging/ctconv.1
      > ${CMAKE_BINARY_DIR}/packaging/ctconv.txt
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/ctconv.1 VERBATIM)
  add_custom_target(ctfilter_windows_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/ctconv.txt)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/ctconv.txt DESTINATION "${CT_ZIP_DIR}"
    COMPONENT ctfilter)
  list(APPEND CT_WINDOWS_DOCUMENTS ctconv.txt)
else()
  message(WARNING "no groff: the Windows zip carries no text of the manual page")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ctfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "ctfilter-${PROJECT_VERSION}-${CT_WINDOWS_FLAVOUR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL ctfilter)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};ctfilter;ctfilter;/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/zip)
# Debug information stays in the build (install(FILES) above is not stripped).
set(CPACK_STRIP_FILES ON)
include(CPack)

# The installer, made from the 64-bit build and the 32-bit one beside it.
if(CT_WINDOWS_FLAVOUR STREQUAL win64)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-installer.cmake)
endif()
