# SPDX-License-Identifier: MIT
# The Debian packages, one for each install component, split as Debian splits
# such a project:
#
#   ctfilter                ctconv, the module, the kernel and colour
#                           libraries, manual page, bash completion, MIME
#                           entry, magic
#   ctfilter-pixbuf-loader  the gdk-pixbuf loader and its thumbnailer entry, so
#                           that ctconv alone pulls in no gdk-pixbuf
#   libctfilter-dev         headers, CMake package, pkg-config file, the static
#                           client library
#   python3-ctfilter        the Python package for Debian's python3
#   gimp-ctfilter           the GIMP plug-in, where it is built
#   ctfilter-qt5-imageformats, ctfilter-qt6-imageformats
#                           the Qt image-format plug-ins, each in its Qt's
#                           plug-in folder, where they are built
#
# Included at the end of the top folder (deferred from packaging/), once every
# folder has declared its components. The dependencies come from
# dpkg-shlibdeps, and those on our own packages and on Python are written
# here; a package whose binaries link the libraries of the ctfilter package
# hands dpkg-shlibdeps the folder where they are built.

get_cmake_property(ct_components COMPONENTS)
set(ct_known ctfilter pixbuf dev python gimp qt5 qt6)
set(CPACK_COMPONENTS_ALL)
foreach(component ${ct_known})
  if(component IN_LIST ct_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()
foreach(component ${ct_components})
  if(NOT component IN_LIST ct_known)
    message(FATAL_ERROR "install component '${component}' belongs to no Debian package: "
                        "name it in packaging/debian.cmake")
  endif()
endforeach()

set(CPACK_DEBIAN_CTFILTER_PACKAGE_NAME ctfilter)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_NAME ctfilter-pixbuf-loader)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libctfilter-dev)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ctfilter)
set(CPACK_DEBIAN_GIMP_PACKAGE_NAME gimp-ctfilter)
set(CPACK_DEBIAN_QT5_PACKAGE_NAME ctfilter-qt5-imageformats)
set(CPACK_DEBIAN_QT6_PACKAGE_NAME ctfilter-qt6-imageformats)

# Each package's copyright file and changelog, in its own documents folder.
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} ct_upper)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${ct_upper}_PACKAGE_NAME}"
    COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME ctfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ctfilter developers")
set(CPACK_PACKAGE_CONTACT "ctfilter developers <ctfilter@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(ct_format_paragraph "\
ctfilter reads and writes the Scitex CT (continuous-tone) raster format of
prepress scanners. A host imaging program loads the filter module at run time
and drives it through three operations: probe a file, load it row by row
(RGB interleaved, CMYK converted to RGB), save a 24-bit image as RGB.")
set(ct_same_version "ctfilter (= ${PROJECT_VERSION})")
# Where the ctfilter package's libraries are built, for dpkg-shlibdeps.
set(ct_private_libraries ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

set(CPACK_DEBIAN_CTFILTER_DESCRIPTION "Scitex CT image filter module and converter
${ct_format_paragraph}
.
This package holds ctconv, which probes, decodes to PNG, PPM, PGM or TIFF
and encodes Scitex CT files through the module; the module with the stand-in
imaging kernel and colour library it runs on; and the MIME type image/x-sct
with a file(1) magic fragment.")

# The colour library loads LittleCMS by its soname on first ICC use, which
# dpkg-shlibdeps cannot see: named here, beside what it finds.
set(CPACK_DEBIAN_CTFILTER_PACKAGE_DEPENDS "liblcms2-2 (>= 2.9)")

set(CPACK_DEBIAN_PIXBUF_DESCRIPTION "Scitex CT image support for gdk-pixbuf
${ct_format_paragraph}
.
This package holds the gdk-pixbuf loader, so that GTK programs open Scitex CT
files, and the thumbnailer entry that lets file managers show their
thumbnails.")
set(CPACK_DEBIAN_PIXBUF_PACKAGE_DEPENDS "${ct_same_version}")
set(CPACK_DEBIAN_PIXBUF_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ct_private_libraries})
set(CPACK_DEBIAN_PIXBUF_PACKAGE_ENHANCES "libgdk-pixbuf-2.0-0")

set(CPACK_DEBIAN_DEV_DESCRIPTION "Scitex CT image filter module - development files
${ct_format_paragraph}
.
This package holds what another host of the module builds against: the host
headers, the static client library that loads the module, the CMake package
(find_package(ctfilter)) and the pkg-config file.")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ct_same_version}")

set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Scitex CT images as NumPy arrays and Pillow images (Python 3)
${ct_format_paragraph}
.
This package holds the Python 3 module ctfilter, which reads Scitex CT files
into NumPy arrays, writes arrays as Scitex CT files, and lets Pillow open and
save them, through the filter module.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${ct_same_version}")
if(CT_DEB_PYTHON_DEPENDS)
  string(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS ", ${CT_DEB_PYTHON_DEPENDS}")
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pil")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ct_private_libraries})

set(CPACK_DEBIAN_GIMP_DESCRIPTION "Scitex CT image support for GIMP
${ct_format_paragraph}
.
This package holds the GIMP plug-in that opens and saves Scitex CT files
through the filter module.")
set(CPACK_DEBIAN_GIMP_PACKAGE_DEPENDS "${ct_same_version}, gimp")
set(CPACK_DEBIAN_GIMP_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ct_private_libraries})

foreach(major 5 6)
  set(CPACK_DEBIAN_QT${major}_DESCRIPTION "Scitex CT image support for Qt ${major}
${ct_format_paragraph}
.
This package holds the Qt ${major} image-format plug-in, so that Qt ${major}
programs (QImageReader, QImageWriter) open and save Scitex CT files.")
  set(CPACK_DEBIAN_QT${major}_PACKAGE_DEPENDS "${ct_same_version}")
  set(CPACK_DEBIAN_QT${major}_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ct_private_libraries})
endforeach()
set(CPACK_DEBIAN_QT5_PACKAGE_ENHANCES "libqt5gui5")
set(CPACK_DEBIAN_QT6_PACKAGE_ENHANCES "libqt6gui6")

include(CPack)
