# Install rules. The program reads its server list from its own folder, so the two
# programs live in a private folder, <prefix>/lib/tarnwick, with links in <prefix>/bin
# (the program finds its folder through the link).
#
#   cmake --install <build> --prefix <prefix>
# installs the program folder, the links, the desktop entry, the theme icons, the
# AppStream metainfo, the man pages and the documentation. The component "deb"
# (left out unless asked for, as the Debian package does) adds the server list as
# /etc/tarnwick/Pelmox.txt, the program folder's Pelmox.txt as a link to it, and
# lintian's overrides.

include(GNUInstallDirs)

set(TARNWICK_PACKAGE_NAME tarnwick)
set(TARNWICK_APP_ID org.tarnwick.Tarnwick)
set(TARNWICK_PROGRAM_DIR lib/${TARNWICK_PACKAGE_NAME})
set(TARNWICK_SYSTEM_LIST /etc/${TARNWICK_PACKAGE_NAME}/Pelmox.txt)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)

configure_file(${packaging}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)

# Where the build put the programs, for scripts: one "target=path" line each.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs.txt CONTENT
  "tarnwick=$<TARGET_FILE:tarnwick>\ntarnwick-probe=$<TARGET_FILE:tarnwick-probe>\n")

install(TARGETS tarnwick tarnwick-probe RUNTIME DESTINATION ${TARNWICK_PROGRAM_DIR})
install(FILES ${packaging}/ReadMe.txt DESTINATION ${TARNWICK_PROGRAM_DIR})
install(FILES ${packaging}/${TARNWICK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging}/${TARNWICK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/inventory/icons/disc${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${TARNWICK_PACKAGE_NAME}.png)
endforeach()
install(FILES ${packaging}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TARNWICK_PACKAGE_NAME})
# tarnwick-probe in monitoring: an Icinga 2 CheckCommand, Nagios commands, a
# systemd service and timer for the textfile collector, Prometheus alert and
# recording rules, Alertmanager's inhibit rules.
install(FILES ${packaging}/examples/tarnwick.conf ${packaging}/examples/tarnwick-nagios.cfg
              ${packaging}/examples/tarnwick-probe.service ${packaging}/examples/tarnwick-probe.timer
              ${packaging}/examples/tarnwick-alerts.yml ${packaging}/examples/tarnwick-records.yml
              ${packaging}/examples/tarnwick-alertmanager.yml
              ${packaging}/examples/tarnwick-probe-kerberos.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TARNWICK_PACKAGE_NAME}/examples)

# Links, and the compressed man pages and change log, are made at install time so that
# building the two programs alone (scripts/build) is enough to install.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/${CMAKE_INSTALL_BINDIR}\")
  foreach(program tarnwick tarnwick-probe)
    file(CREATE_LINK \"../${TARNWICK_PROGRAM_DIR}/\${program}\"
         \"\${root}/${CMAKE_INSTALL_BINDIR}/\${program}\" SYMBOLIC)
    message(STATUS \"Installing: \${root}/${CMAKE_INSTALL_BINDIR}/\${program}\")
  endforeach()
  foreach(pair \"man/tarnwick.1;${CMAKE_INSTALL_MANDIR}/man1/tarnwick.1.gz\"
               \"man/tarnwick-probe.1;${CMAKE_INSTALL_MANDIR}/man1/tarnwick-probe.1.gz\"
               \"changelog;${CMAKE_INSTALL_DATADIR}/doc/${TARNWICK_PACKAGE_NAME}/changelog.gz\")
    list(GET pair 0 from)
    list(GET pair 1 to)
    get_filename_component(folder \"\${root}/\${to}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    set(source \"${packaging}/\${from}\")
    if(from STREQUAL changelog)
      set(source \"${CMAKE_BINARY_DIR}/packaging/changelog\")
    endif()
    execute_process(COMMAND gzip -9 -n -c \"\${source}\"
                    OUTPUT_FILE \"\${root}/\${to}\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"gzip \${source} failed\")
    endif()
    file(CHMOD \"\${root}/\${to}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    message(STATUS \"Installing: \${root}/\${to}\")
  endforeach()
")

# The system-wide list: an empty configuration file and the program folder's link to it.
install(FILES ${packaging}/Pelmox.txt DESTINATION /etc/${TARNWICK_PACKAGE_NAME}
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${packaging}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${TARNWICK_PACKAGE_NAME} COMPONENT deb EXCLUDE_FROM_ALL)
# The exporter's service, and its Prometheus job and web configuration as examples.
install(FILES ${packaging}/exporter/tarnwick-probe-exporter.service
        DESTINATION /lib/systemd/system COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${packaging}/exporter/prometheus-job.yml ${packaging}/exporter/web-config.yml
              ${packaging}/exporter/tarnwick-probe-exporter-kerberos.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TARNWICK_PACKAGE_NAME}/examples/exporter)
install(CODE "
  set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TARNWICK_PROGRAM_DIR}\")
  file(MAKE_DIRECTORY \"\${folder}\")
  file(CREATE_LINK \"${TARNWICK_SYSTEM_LIST}\" \"\${folder}/Pelmox.txt\" SYMBOLIC)
" COMPONENT deb EXCLUDE_FROM_ALL)
