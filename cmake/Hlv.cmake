# Helpers shared by the subsystem folders.

# hlv_add_qml(<files relative to the calling folder>...): adds QML files to the HLVZizer module.
function(hlv_add_qml)
    foreach(f ${ARGN})
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
        set_property(GLOBAL APPEND PROPERTY HLV_QML_FILES "${rel}")
    endforeach()
endfunction()

# hlv_add_qml_resource(<files>...): adds non-QML files (images, fonts) to the module's resources.
function(hlv_add_qml_resource)
    foreach(f ${ARGN})
        if(IS_ABSOLUTE "${f}")
            set_property(GLOBAL APPEND PROPERTY HLV_QML_RESOURCES "${f}")
        else()
            file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
            set_property(GLOBAL APPEND PROPERTY HLV_QML_RESOURCES "${rel}")
        endif()
    endforeach()
endfunction()

# hlv_add_test(<name> SOURCES <files>... [LIBS <targets>...] [LABELS <labels>...] [GUI] [MEDIA])
# Builds one GoogleTest executable with the shared test main and registers its cases with CTest. MEDIA (implied
# by the label player) has the simulator's media made before the cases run.
function(hlv_add_test name)
    if(NOT HLV_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "GUI;MEDIA" "" "SOURCES;LIBS;LABELS" ${ARGN})
    set(fixtures "")
    if(T_MEDIA OR "player" IN_LIST T_LABELS)
        set(fixtures FIXTURES_REQUIRED hlv_sim_media)
    endif()
    add_executable(${name} ${T_SOURCES} "${PROJECT_SOURCE_DIR}/testsupport/TestMain.cpp")
    target_link_libraries(${name} PRIVATE hlv_testsupport ${T_LIBS})
    if(T_GUI)
        target_compile_definitions(${name} PRIVATE HLV_TEST_GUI=1)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300 ${fixtures})
endfunction()
