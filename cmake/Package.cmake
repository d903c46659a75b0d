# Install rules and the Debian package (`make package`).
#
# The console finds its configs/ and assets/ from its own folder (after the working folder), so
# they are installed beside the executable, in the program's folder <prefix>/lib/orvanta;
# <prefix>/bin/orvanta is a relative link to it (the kernel reports the link's target as the
# executable, so the folder is found wherever the program is started from). The menu entry and the
# icon go where desktops look for them.
set(ORVANTA_PROGRAM_DIR lib/orvanta)
set(ORVANTA_PACKAGE_WORK ${CMAKE_BINARY_DIR}/package-files)

# The version the console reports to the account server's update check.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/billing/update_check.hpp version_line REGEX "kAppVersion = \"[0-9.]+\"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" ORVANTA_VERSION "${version_line}")

install(TARGETS orvanta RUNTIME DESTINATION ${ORVANTA_PROGRAM_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/configs/ DESTINATION ${ORVANTA_PROGRAM_DIR}/configs FILES_MATCHING PATTERN "*.json")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION ${ORVANTA_PROGRAM_DIR}/assets)
file(MAKE_DIRECTORY ${ORVANTA_PACKAGE_WORK})
file(CREATE_LINK ../${ORVANTA_PROGRAM_DIR}/orvanta ${ORVANTA_PACKAGE_WORK}/orvanta SYMBOLIC)
install(FILES ${ORVANTA_PACKAGE_WORK}/orvanta DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvanta.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/app_icon/translation.png DESTINATION share/icons/hicolor/256x256/apps
        RENAME orvanta.png)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvanta.svg DESTINATION share/icons/hicolor/scalable/apps)
# Debian's documentation of the package (the notice, the changelog) and the manual page, the last
# two compressed as policy asks (gzip -n: no time stamp, so the same text gives the same bytes).
foreach(doc changelog orvanta.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${doc})
  execute_process(COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/${doc}
                  OUTPUT_FILE ${ORVANTA_PACKAGE_WORK}/${doc}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${ORVANTA_PACKAGE_WORK}/changelog.gz DESTINATION share/doc/orvanta)
install(FILES ${ORVANTA_PACKAGE_WORK}/orvanta.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VERSION ${ORVANTA_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvanta maintainers <maintainers@orvanta.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live speech translation console with projector subtitles")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop console for live speech translation at talks and events. The
operator's microphone streams to a cloud speech recogniser, every recognised
sentence is translated into the chosen languages, and the source text and each
translation appear as large subtitles in borderless windows on a projector.
It needs an account on the account server it is pointed at.")
# The libraries the executable links come from dpkg-shlibdeps; what it needs at run time besides
# them: the fonts its subtitles and console texts are drawn with and a sound server to capture
# from (PipeWire's PulseAudio server serves as well).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-core, fonts-noto-cjk, fonts-noto-color-emoji, pulseaudio | pipewire-pulse")
# xdg-open opens the download page in the browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core")
include(CPack)
