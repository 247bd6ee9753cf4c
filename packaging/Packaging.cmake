# Installation under a prefix and a Debian package. The help document is installed beside the
# data the program looks for it in (share/dialtrace/help).
include(GNUInstallDirs)

foreach(program dialtrace dialtrace-cli portprobe bussim)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

if(EXISTS ${PROJECT_SOURCE_DIR}/help)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/dialtrace/help
            PATTERN CMakeLists.txt EXCLUDE)
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/dialtrace.desktop ${CMAKE_CURRENT_LIST_DIR}/portprobe.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/dialtrace.svg ${CMAKE_CURRENT_LIST_DIR}/portprobe.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The patrol as a service, one instance per bus (/etc/dialtrace/INSTANCE.conf).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/dialtrace-patrol@.service
        DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/patrol.conf.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dialtrace)
# The gateway as a service, likewise (dialtrace-serve@INSTANCE).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/dialtrace-serve@.service
        DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/serve.conf.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dialtrace)
if(EXISTS ${PROJECT_SOURCE_DIR}/simulator/samples)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/simulator/samples/
            DESTINATION ${CMAKE_INSTALL_DATADIR}/dialtrace/simulator)
endif()

set(CPACK_PACKAGE_NAME dialtrace)
set(CPACK_PACKAGE_VENDOR "Vantor")
set(CPACK_PACKAGE_CONTACT "Vantor <support@vantor-sensor.cn>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tools for Vantor pressure and temperature transmitters on RS-485")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n, xdg-utils")
include(CPack)
