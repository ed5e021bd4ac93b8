# The Debian package: install rules of the component "deb" (paths from "/")
# and CPack's DEB generator. scripts/package.sh generates the unit, the man
# pages and the changelog into ${CMAKE_BINARY_DIR}/package, then runs cpack
# in the build tree: the package takes the programs the build made, so no
# second build is needed.
#
#   /usr/bin                 socketclient, and socketserver (a link)
#   /usr/lib/socketserver    socketserver, sockhost, regsvr, the plugins, the
#                            help page; data and serverSet.ini are links into
#                            /var/lib/socketserver, where the service writes
#   /etc/socketserver        database.conf (a conffile)
#   /lib/systemd/system      SocketServer.service
#   /usr/share/doc, man      the documents, copyright, changelog, man pages
#   /usr/include, /usr/lib   the kit for server class libraries
set(SS_PACKAGE_FILES ${CMAKE_SOURCE_DIR}/packaging/debian)
set(SS_PACKAGE_BUILT ${CMAKE_BINARY_DIR}/package)
set(SS_PACKAGE_LIB usr/lib/socketserver)

install(TARGETS socketclient RUNTIME DESTINATION usr/bin COMPONENT deb)
install(TARGETS sockhost regsvr RUNTIME DESTINATION ${SS_PACKAGE_LIB} COMPONENT deb)
install(TARGETS ss_zstd_intercept ss_secure_intercept LIBRARY DESTINATION ${SS_PACKAGE_LIB}/plugins COMPONENT deb)
install(FILES ${CMAKE_SOURCE_DIR}/help/bfff.htm DESTINATION ${SS_PACKAGE_LIB}/help COMPONENT deb)
if(SOCKETSERVER_CONSOLE)
  install(TARGETS socketserver RUNTIME DESTINATION ${SS_PACKAGE_LIB} COMPONENT deb)
endif()

# Links: the program's own folder holds the site database's folder and the
# backup settings file, which live with the service's state.
set(SS_PACKAGE_LINKS ${SS_PACKAGE_BUILT}/links)
file(MAKE_DIRECTORY ${SS_PACKAGE_LINKS}/bin ${SS_PACKAGE_LINKS}/lib)
file(CREATE_LINK ../lib/socketserver/socketserver ${SS_PACKAGE_LINKS}/bin/socketserver SYMBOLIC)
file(CREATE_LINK /var/lib/socketserver/data ${SS_PACKAGE_LINKS}/lib/data SYMBOLIC)
file(CREATE_LINK /var/lib/socketserver/serverSet.ini ${SS_PACKAGE_LINKS}/lib/serverSet.ini SYMBOLIC)
if(SOCKETSERVER_CONSOLE)
  install(FILES ${SS_PACKAGE_LINKS}/bin/socketserver DESTINATION usr/bin COMPONENT deb)
endif()
install(FILES ${SS_PACKAGE_LINKS}/lib/data ${SS_PACKAGE_LINKS}/lib/serverSet.ini DESTINATION ${SS_PACKAGE_LIB}
        COMPONENT deb)

install(FILES ${SS_PACKAGE_FILES}/database.conf DESTINATION etc/socketserver COMPONENT deb)
install(FILES ${SS_PACKAGE_BUILT}/SocketServer.service DESTINATION lib/systemd/system COMPONENT deb OPTIONAL)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${SS_PACKAGE_FILES}/copyright ${SS_PACKAGE_BUILT}/changelog.Debian.gz
        DESTINATION usr/share/doc/socketserver COMPONENT deb OPTIONAL)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION usr/share/doc/socketserver COMPONENT deb
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(DIRECTORY ${SS_PACKAGE_BUILT}/man/ DESTINATION usr/share/man COMPONENT deb OPTIONAL)
install(FILES ${SS_PACKAGE_FILES}/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME socketserver
        COMPONENT deb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME socketserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
# The package's component from "/", and the kit for server class libraries
# (its headers, library, CMake and pkg-config files) under /usr, where
# find_package and pkg-config look; the other plain install rules (prefix
# /usr/local) stay out.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};socketserver;deb;/;${CMAKE_BINARY_DIR};socketserver;kit;/usr")
set(CPACK_PACKAGE_CONTACT "socketserver developers <socketserver@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server for remote objects and SQL over plain TCP")
# The summary is the synopsis; these lines are the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "socketserver lets client programs create and drive server-side objects over
plain TCP and run SQL against a Firebird site database. It runs as the
systemd service SocketServer under its own account, keeps the database
backed up daily, and comes with the command-line client socketclient.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/socketserver")
# The libraries the programs link come from dpkg-shlibdeps; the engine is
# loaded at run time (the embedded engine's plugin), as is Qt's offscreen
# platform, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, firebird3.0-server-core, qt6-qpa-plugins, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firebird3.0-server, haproxy")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${SS_PACKAGE_FILES}/postinst ${SS_PACKAGE_FILES}/prerm ${SS_PACKAGE_FILES}/postrm ${SS_PACKAGE_FILES}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
