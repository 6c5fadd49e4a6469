# Builds the Debian package with cpack into OUT_DIR and checks it as Debian would: lintian reports no error and no
# warning that the package's own overrides (lintian-overrides) do not explain; the dependencies name the libraries
# the binaries link (dpkg-shlibdeps ran); and the package carries no maintainer scripts, having nothing to do
# when it is installed or removed.
# cmake -DBUILD_DIR=... -DOUT_DIR=... -DLINTIAN=... -P CheckDebianPackage.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
execute_process(COMMAND cpack -G DEB -B "${OUT_DIR}" --config "${BUILD_DIR}/CPackConfig.cmake"
                WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${output}")
endif()
file(GLOB packages "${OUT_DIR}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one .deb in ${OUT_DIR}, found: ${packages}")
endif()

execute_process(COMMAND dpkg-deb -f "${packages}" Depends OUTPUT_VARIABLE depends RESULT_VARIABLE result)
foreach(library libc6 libqt6core6 libqt6quick6 libmpv2)
    if(NOT result EQUAL 0 OR NOT depends MATCHES "(^|, )${library}( |,|$)")
        message(FATAL_ERROR "the package does not depend on ${library}: ${depends}")
    endif()
endforeach()

execute_process(COMMAND dpkg-deb --ctrl-tarfile "${packages}" COMMAND tar -t
                OUTPUT_VARIABLE control RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the control archive of ${packages} cannot be listed")
endif()
if(control MATCHES "(preinst|postinst|prerm|postrm)")
    message(FATAL_ERROR "the package has maintainer scripts:\n${control}")
endif()

# --fail-on: an error or a warning that no override explains fails; infos (shown) do not. (--show-overrides would
# count the overridden tags as failures.)
execute_process(COMMAND "${LINTIAN}" --fail-on error,warning --tag-display-limit 0 --display-info
                        "${packages}"
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
message(STATUS "lintian ${packages}:\n${report}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lintian found errors or warnings (status ${result})")
endif()
file(REMOVE_RECURSE "${OUT_DIR}")
