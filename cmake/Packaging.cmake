# Debian packages of the project, built with CPack from the install rules'
# components (scripts/package.sh runs it on a release build):
#
#   component  package                 contents
#   runtime    libimage-enhance        libimage_enhance.so
#   dev        libimage-enhance-dev    the headers, the CMake package, the pkg-config file
#   server     libips-server           libips_server.so, the reference image processing server
#   tools      image-enhance-tools     enhance-host, stage-inspect
#
# Only the install rules say which file goes into which component, so a change
# of what is installed (headers moving, files added) changes the install rules
# and nothing here.
#
# libimage_enhance.so keeps exactly that file name in the runtime package:
# camera hosts dlopen() it by that name, so it carries no version in its file
# name or soname (the target sets no VERSION or SOVERSION), and the runtime
# package ships the real file in the library directory instead of the usual
# libfoo.so.N plus a libfoo.so link in -dev. The same holds for
# libips_server.so, which libimage_enhance.so names as a dependency.
#
# Package dependencies on system libraries come from dpkg-shlibdeps; those
# between our own packages, which dpkg-shlibdeps cannot see (enhance-host
# loads the library with dlopen), are written here with the exact version.

include(GNUInstallDirs)

option(IPS_DEBIAN_PACKAGES "Add the files Debian packages need (copyright, changelog) to the install" OFF)

# Who answers for the packages and holds their copyright. A vendor that ships
# them sets both for its own build (-DIPS_DEB_MAINTAINER=...); the defaults
# name the upstream team and go into the control files, the changelog and the
# copyright file alike, so the three never disagree.
set(IPS_DEB_MAINTAINER "image_enhance developers <maintainers@image-enhance.org>"
  CACHE STRING "Maintainer of the Debian packages: \"Name <address>\"")
set(IPS_DEB_COPYRIGHT_HOLDER "image_enhance developers"
  CACHE STRING "Copyright holder named in the packages' copyright file")

set(IPS_DEB_COMPONENTS runtime dev server tools)
set(IPS_DEB_PACKAGE_runtime libimage-enhance)
set(IPS_DEB_PACKAGE_dev libimage-enhance-dev)
set(IPS_DEB_PACKAGE_server libips-server)
set(IPS_DEB_PACKAGE_tools image-enhance-tools)
set(IPS_DEB_SUMMARY_runtime "deferred image-enhancement service of the camera host")
set(IPS_DEB_SUMMARY_dev "deferred image-enhancement service of the camera host - development files")
set(IPS_DEB_SUMMARY_server "reference image processing server for libimage-enhance")
set(IPS_DEB_SUMMARY_tools "tools to drive and inspect the deferred image-enhancement service")
set(IPS_DEB_DESCRIPTION_runtime
    "libimage_enhance.so schedules and runs the deferred enhancement of captures\nthat the camera host stored as stage files, drives the image processing\nserver frame by frame and reports each image's result to the\ndeferred-processing client. Hosts load it by this exact file name.")
set(IPS_DEB_DESCRIPTION_dev
    "The headers a camera host and a deferred-processing client compile against,\nthe CMake package (find_package(image_enhance)) and the pkg-config file.")
set(IPS_DEB_DESCRIPTION_server
    "libips_server.so merges the frames of each run into one output. It stands\nin for a device's image processing server, which libimage_enhance.so links\nagainst.")
set(IPS_DEB_DESCRIPTION_tools
    "enhance-host plays the camera host and the deferred-processing client of\nthe service; stage-inspect prints stored stage files as JSON.")

# Compresses a file in place the way Debian wants it: gzip -9n (no name, no
# time stamp), giving <file>.gz.
function(ips_debian_gzip file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

if(IPS_DEBIAN_PACKAGES)
  # Every package carries its copyright file and the changelog; the tools
  # their manual pages.
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${changelog} @ONLY)
  ips_debian_gzip(${changelog})
  set(copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${copyright} @ONLY)
  foreach(component IN LISTS IPS_DEB_COMPONENTS)
    install(FILES ${copyright} ${changelog}.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${IPS_DEB_PACKAGE_${component}} COMPONENT ${component})
  endforeach()
  foreach(page IN ITEMS enhance-host stage-inspect)
    set(man ${CMAKE_CURRENT_BINARY_DIR}/debian/${page}.1)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${page}.1 ${man} COPYONLY)
    ips_debian_gzip(${man})
    install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endforeach()
  # The two unversioned libraries say so to lintian (see the top of this file).
  foreach(component IN ITEMS runtime server)
    set(package ${IPS_DEB_PACKAGE_${component}})
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
  endforeach()
endif()

set(CPACK_PACKAGE_NAME image-enhance)
set(CPACK_PACKAGE_VENDOR "${IPS_DEB_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${IPS_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_COMPONENTS_ALL ${IPS_DEB_COMPONENTS})
foreach(component IN LISTS IPS_DEB_COMPONENTS)
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${IPS_DEB_PACKAGE_${component}})
  set(CPACK_COMPONENT_${COMPONENT}_DESCRIPTION "${IPS_DEB_SUMMARY_${component}}\n${IPS_DEB_DESCRIPTION_${component}}")
endforeach()

# Libraries in the system's library directory have ldconfig run for them by
# the trigger. CPack also writes postinst/postrm scripts that call ldconfig
# and cannot be told not to; lintian's only remaining warnings are about those.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

set(exact "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libips-server ${exact}")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libimage-enhance ${exact}")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libimage-enhance ${exact}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# dpkg-shlibdeps looks for libips_server.so, which libimage_enhance.so needs,
# in the server component's staging tree (it warns that it cannot read a
# version from the unversioned name); the dependency on its package is the
# one written above.
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_FILE_NAME}/server${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

include(CPack)
