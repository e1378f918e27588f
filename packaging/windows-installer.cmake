# SPDX-License-Identifier: MIT
# The Windows installer, ctfilter-VERSION-setup.exe: one 32-bit NSIS program
# that carries this (64-bit) build and the 32-bit build CT_WIN32_BUILD (the
# win32 preset's folder unless given): ctconv.exe, the module, the stand-in
# DLLs, the imaging codec and the documents of each (install components
# ctfilter and wic). What it does on a 32-bit and on a 64-bit Windows is in
# packaging/nsis/NSIS.template.in, the script CPack's NSIS generator fills in
# (found through CPACK_MODULE_PATH in place of CPack's own).
#
#   cpack --config CPackInstallerConfig.cmake     (in this build, once the
#                                                  32-bit one is built)
#
# makes build/installer/ctfilter-VERSION-setup.exe; scripts/package does it
# for its release builds, tests/package/windows_installer_test.sh installs it.
set(CT_WIN32_BUILD "${PROJECT_SOURCE_DIR}/build/win32" CACHE PATH
  "The 32-bit Windows build whose binaries the installer carries beside this build's")
get_filename_component(CT_WIN32_BUILD "${CT_WIN32_BUILD}" ABSOLUTE)

# The uninstaller's lines that delete the documents, then their folders,
# deepest first.
set(ct_delete_documents "")
set(ct_document_folders "")
foreach(document ${CT_WINDOWS_DOCUMENTS})
  string(REPLACE "/" "\\" path "${document}")
  string(APPEND ct_delete_documents "  Delete \"$INSTDIR\\${path}\"\n")
  get_filename_component(folder "${document}" DIRECTORY)
  if(folder)
    list(APPEND ct_document_folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES ct_document_folders)
list(SORT ct_document_folders ORDER DESCENDING)
foreach(folder ${ct_document_folders})
  string(REPLACE "/" "\\" path "${folder}")
  string(APPEND ct_delete_documents "  RMDir \"$INSTDIR\\${path}\"\n")
endforeach()
set(CT_NSIS_DELETE_DOCUMENTS "${ct_delete_documents}")
set(CT_NSIS_TEMPLATE_DIR "${CMAKE_CURRENT_LIST_DIR}/nsis")
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-installer-config.cmake.in
  ${CMAKE_BINARY_DIR}/CPackInstallerConfig.cmake @ONLY)
