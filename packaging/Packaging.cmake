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
# The services: every unit file in this folder (the patrol: one instance per bus,
# /etc/dialtrace/INSTANCE.conf).
file(GLOB unit_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.service)
install(FILES ${unit_files} DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/patrol.conf.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dialtrace)
# The gateway as a service, likewise (dialtrace-serve@INSTANCE).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/dialtrace-serve@.service
        DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/serve.conf.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dialtrace)
# The Wireshark dissector for the captures (--capture, the bus monitor's export).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/wireshark/dialtrace.lua
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dialtrace/wireshark)
if(EXISTS ${PROJECT_SOURCE_DIR}/simulator/samples)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/simulator/samples/
            DESTINATION ${CMAKE_INSTALL_DATADIR}/dialtrace/simulator)
endif()

# Manual pages, made from the programs' help by help2man (scripts/install-deps.sh installs it).
# A sanitizer tree is for the tests only and makes none.
find_program(HELP2MAN help2man)
if(HELP2MAN AND NOT DIALTRACE_SANITIZE)
    set(man_dir ${PROJECT_BINARY_DIR}/man)
    set(man_pages)
    foreach(page dialtrace dialtrace-cli portprobe bussim)
        list(APPEND man_pages ${man_dir}/${page}.1.gz)
    endforeach()
    file(GLOB man_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/man/*)
    add_custom_command(OUTPUT ${man_pages}
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/man/make-manpages.sh ${man_dir}
                $<TARGET_FILE:dialtrace-cli> $<TARGET_FILE:bussim> ${PROJECT_SOURCE_DIR}
                ${PROJECT_VERSION}
        DEPENDS dialtrace-cli bussim ${man_sources} ${PROJECT_SOURCE_DIR}/README.md
                ${PROJECT_SOURCE_DIR}/simulator/README.md ${CMAKE_CURRENT_LIST_DIR}/changelog
        COMMENT "Making the manual pages"
        VERBATIM)
    add_custom_target(dialtrace_man ALL DEPENDS ${man_pages})
    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(NOT HELP2MAN)
    message(WARNING "help2man not found: the manual pages are not made")
endif()

install(FILES ${CMAKE_CURRENT_LIST_DIR}/dialtrace-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME dialtrace-cli)

# The package's copyright file and changelog, compressed as Debian's policy asks.
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${CMAKE_CURRENT_LIST_DIR}/changelog
            ${changelog_gz}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
    VERBATIM)
add_custom_target(dialtrace_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dialtrace)

set(CPACK_PACKAGE_NAME dialtrace)
set(CPACK_PACKAGE_VENDOR "Vantor")
set(CPACK_PACKAGE_CONTACT "Vantor <support@vantor-sensor.cn>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tools for Vantor pressure and temperature transmitters on RS-485")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, fonts-dejavu-core, qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.vantor-sensor.cn")
set(CPACK_PACKAGE_DESCRIPTION
    "The package holds two desktop tools with a Chinese user interface, for
Vantor industrial pressure and temperature transmitters on an RS-485 bus
behind a serial port or a serial server: dialtrace, the operator's tool (bus
search, live readings, settings, patrols recorded to a file, printing), and
portprobe, a bench tool for raw exchanges on the line. It also holds
dialtrace-cli, the same operations from a terminal and from scripts without
a display (search, read, watch, settings backup and restore, patrols
published to an MQTT broker, record export to CSV); bussim, a simulated bus
of transmitters on a pseudo-terminal; and the systemd unit template
dialtrace-patrol@.service, which runs one patrol per bus as a service.")
# Programs without their debugging symbols; the control files with the modes dpkg expects.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
