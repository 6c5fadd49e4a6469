# Run by cpack after staging the files of a package (CPACK_PRE_BUILD_SCRIPTS). The archive's top folder gets
# the marker file that makes an unpacked copy self-contained (update/DesktopUpdateInstaller.h).
if(CPACK_GENERATOR STREQUAL "TGZ")
    file(WRITE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/hlv-zizer.self-contained"
         "This folder is a self-contained copy of HLV Zizer; it replaces itself when it updates.\n")
endif()
