# Installation (cmake --install build --prefix P) and the Debian package
# (cpack -G DEB in the build tree), both from the same rules.
include(GNUInstallDirs)

set(VU_PACKAGE_NAME vu-dadavizav)
set(VU_APPSTREAM_ID org.example.vu_dadavizav)
set(VU_PACKAGE_MAINTAINER "VU-Dadavizav-Entwickler <vu-dadavizav@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(VU_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VU_PACKAGE_NAME})
set(VU_MAN1_DIR ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET vu-dadavizav-run)
  install(TARGETS vu-dadavizav-run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET VU_Dadavizav)
  install(TARGETS VU_Dadavizav RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The launcher finds the program beside itself, so both share one directory.
  install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/vu-dadavizav DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/vu-dadavizav.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/ui/resources/vu-dadavizav.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  # The help viewer falls back on this copy when the data directory has none.
  # Where the freedesktop help convention puts German help: not in
  # share/vu-dadavizav, which in ~/.local is the launcher's data directory.
  install(FILES ${PROJECT_SOURCE_DIR}/ui/resources/VU_Dadavizav.hlp
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/help/de/${VU_PACKAGE_NAME})
  # The entry for software centres, named after its AppStream id.
  set(VU_VERSION ${PROJECT_VERSION})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/vu-dadavizav.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/generated/${VU_APPSTREAM_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/${VU_APPSTREAM_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${VU_DOC_DIR})

if(TARGET VU_Dadavizav)
  set(VU_WITH_GUI ON)
else()
  set(VU_WITH_GUI OFF)
endif()
# The man pages and the systemd unit name the installation prefix, which is
# known only when installing (cmake --install --prefix); they are made then.
install(CODE "
  set(VU_TEMPLATE_DIR \"${CMAKE_CURRENT_LIST_DIR}\")
  set(VU_STAGING_DIR \"${CMAKE_BINARY_DIR}/install-generated\")
  set(VU_VERSION \"${PROJECT_VERSION}\")
  set(VU_MAINTAINER \"${VU_PACKAGE_MAINTAINER}\")
  set(VU_WITH_GUI \"${VU_WITH_GUI}\")
  set(VU_DOC_DIR \"${VU_DOC_DIR}\")
  set(VU_MAN1_DIR \"${VU_MAN1_DIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/InstallGenerated.cmake\")
")

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/\\.git$" "/build[^/]*/")
set(CPACK_PACKAGE_NAME ${VU_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VU_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Datensicherung nach einer Liste geplanter Revivudezen")
set(CPACK_PACKAGE_DESCRIPTION [=[
Ein kleines Programm zur Datensicherung mit deutscher Oberfläche. Jede
Revivudez der Liste kopiert Dateien aus einem Quellverzeichnis, auf Wunsch
mit Unterverzeichnissen, in ein Zielverzeichnis gleicher Gestalt, beschränkt
auf Dateimuster und eine Auswahlregel: alle Dateien, geänderte (Archivbit),
neuere oder größere Dateien als ihre Kopie. Ein Protokoll hält jeden Lauf
fest.

Der Befehl vu-dadavizav-run führt die angehakten Revivudezen ohne Fenster
aus, für cron-Jobs und systemd-Timer.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Settings that depend on the generator CPack runs.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackOptions.cmake)
set(CPACK_VU_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows ask for Arial and Courier New by name; these stand in for them
# with the same metrics, so the fixed layouts fit: without them labels are cut.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation | fonts-liberation2")
# The desktop notice of a failed scheduled run (vu-dadavizav-run-failed@.service).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnotify-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(VU_BUILD_TESTS AND TARGET VU_Dadavizav AND TARGET vu-dadavizav-run)
  set(dir ${PROJECT_SOURCE_DIR}/tests/packaging)
  add_test(NAME install_tree COMMAND ${dir}/install_tree.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  add_test(NAME install_launcher COMMAND ${dir}/launcher.sh ${CMAKE_CURRENT_LIST_DIR}/vu-dadavizav
                                         ${CMAKE_CURRENT_LIST_DIR}/vu-dadavizav-run.service.in)
  add_test(NAME install_program_start COMMAND ${dir}/program_start.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install_deb COMMAND ${dir}/deb.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(install_tree install_launcher install_program_start install_deb PROPERTIES TIMEOUT 120)
endif()
