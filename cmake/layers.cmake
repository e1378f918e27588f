# SPDX-License-Identifier: MIT
# Layers point one way, and the build holds them to it: no target hands the
# source root to the targets that link it. A library reaches its own folder
# privately and exports only its public headers, from a tree of its own in
# the build folder that holds those headers alone (links to the sources, so
# an edit shows at once), under the spellings hosts use ("base/interface/kernel.h").
# A host that includes "module/format/..." or "module/codec/..." therefore does not compile.

# ct_public_headers(TARGET HEADER...): TARGET exports these headers, given
# from the source root. An INTERFACE library exports them as INTERFACE; any
# other as PUBLIC, so that its own sources (a host's, which get no source
# root) reach them the same way.
function(ct_public_headers target)
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  foreach(header ${ARGN})
    get_filename_component(folder ${stage}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${stage}/${header} SYMBOLIC COPY_ON_ERROR)
  endforeach()
  # The staged tree is the build's; an installed library's headers are found
  # under the include folder its install gives (install(TARGETS ... INCLUDES)).
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${stage}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${stage}>)
  endif()
endfunction()

# ct_check_layers(): fails the configure step when any target exports the
# source root (or a folder inside it) to the targets that link it.
function(ct_check_layers)
  set(folders ${PROJECT_SOURCE_DIR})
  set(offenders)
  while(folders)
    list(POP_FRONT folders folder)
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(exported ${target} INTERFACE_INCLUDE_DIRECTORIES)
      if(NOT exported)
        continue()
      endif()
      foreach(path ${exported})
        string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" path "${path}")
        string(FIND "${path}/" "${PROJECT_SOURCE_DIR}/" inSource)
        string(FIND "${path}/" "${CMAKE_BINARY_DIR}/" inBuild)
        if(inSource EQUAL 0 AND NOT inBuild EQUAL 0)
          list(APPEND offenders "${target} (${path})")
        endif()
      endforeach()
    endforeach()
  endwhile()
  if(offenders)
    list(JOIN offenders "\n  " listed)
    message(FATAL_ERROR "These targets export source folders as include folders; "
                        "export public headers with ct_public_headers instead:\n  ${listed}")
  endif()
endfunction()
