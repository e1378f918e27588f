# SPDX-License-Identifier: MIT
# Puts the program (emscripten's script, the WebAssembly inlined), the page's
# script and its style into the page template: one self-contained HTML file.
# Run as cmake -DPROGRAM=... -DTEMPLATE=... -DSCRIPT=... -DSTYLE=...
# -DVERSION=... -DOUTPUT=... -P assemble.cmake.
file(READ ${TEMPLATE} page)
file(READ ${PROGRAM} program)
file(READ ${SCRIPT} script)
file(READ ${STYLE} style)
foreach(part program script style)
  # A script or style that held "</" followed by "script" or "style" would end
  # its element early.
  string(TOLOWER "${${part}}" lower)
  string(FIND "${lower}" "</script" at)
  string(FIND "${lower}" "</style" atStyle)
  if(NOT at EQUAL -1 OR NOT atStyle EQUAL -1)
    message(FATAL_ERROR "${part} holds a closing tag; the page would break")
  endif()
endforeach()
# Placeholders are replaced one at a time, the program last, so that nothing
# in the inserted texts is taken for a placeholder.
string(REPLACE "@CT_VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@CT_STYLE@" "${style}" page "${page}")
string(REPLACE "@CT_SCRIPT@" "${script}" page "${page}")
string(REPLACE "@CT_PROGRAM@" "${program}" page "${page}")
file(WRITE ${OUTPUT}.part "${page}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
