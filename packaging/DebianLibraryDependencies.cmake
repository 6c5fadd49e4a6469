# Run by cpack after staging the files of a package (CPACK_PRE_BUILD_SCRIPTS). For the Debian package: the
# packages that provide the libraries its binaries link, read from the binaries by dpkg-shlibdeps and put in
# front of the run-time dependencies listed in CMakeLists.txt.
#
# CPack's own pass (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) stays off: whenever a library lies in a folder under
# /usr/lib it also adds postinst and postrm scripts that run ldconfig, and the private folder of the
# application library is not one that ldconfig reads (the program finds it through its RUNPATH).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(private_dir "${staged}/${CPACK_HLV_PRIVATE_LIBDIR}")
file(GLOB libraries "${private_dir}/*.so")
set(binaries "${staged}/${CPACK_HLV_PROGRAM}" ${libraries})
foreach(binary ${binaries})
    if(NOT EXISTS "${binary}")
        message(FATAL_ERROR "DebianLibraryDependencies: ${binary} was not staged")
    endif()
endforeach()

# dpkg-shlibdeps reads debian/control in its working folder (an empty one will do), and looks for the package
# root, to resolve $ORIGIN in a RUNPATH, by the DEBIAN folder in it.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/debian/control" "")
file(MAKE_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/DEBIAN")
# --ignore-missing-info: the application library belongs to no installed package yet; it is found (and skipped)
# in the private folder named with -l.
execute_process(COMMAND dpkg-shlibdeps -O --ignore-missing-info "-l${private_dir}" ${binaries}
                WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${work}" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/DEBIAN")
if(NOT result EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "DebianLibraryDependencies: dpkg-shlibdeps failed (${result}):\n${output}\n${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
