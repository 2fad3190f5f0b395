# What a release ships and how CPack packs it: on Linux a Debian package (vela-updater and
# vela-release in /usr/bin, their man pages, the copyright file, the example manifest), on Windows a
# zip (both programs, the README as text, the example manifest with its vela.ini). The programs'
# own install rules stand beside their targets.
set(VELA_PACKAGE_MAINTAINER "vela-updater maintainers <maintainers@vela-soft.example>"
    CACHE STRING "Maintainer of the Debian package")

if(WIN32)
  # The README as a Windows text file: CRLF line ends and a UTF-8 byte-order mark, without which
  # Notepad of older Windows reads it in the ANSI code page.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  string(ASCII 239 187 191 byteOrderMark)
  file(WRITE ${CMAKE_BINARY_DIR}/package/README.txt "${byteOrderMark}${readme}")
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/example/update.txt ${CMAKE_CURRENT_LIST_DIR}/example/vela.ini
          DESTINATION example)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
  # Man pages are installed compressed, as Debian's policy wants: gzip -9n keeps no timestamp.
  set(manPages)
  foreach(program vela-updater vela-release)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${program}.1.in ${CMAKE_BINARY_DIR}/package/${program}.1 @ONLY)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/${program}.1.gz
                       COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/package/${program}.1
                       DEPENDS ${CMAKE_BINARY_DIR}/package/${program}.1)
    list(APPEND manPages ${CMAKE_BINARY_DIR}/package/${program}.1.gz)
  endforeach()
  # A native package's changelog: one entry for the project's version, dated when the build tree
  # is configured (or at SOURCE_DATE_EPOCH).
  string(TIMESTAMP VELA_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
                     COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/package/changelog
                     DEPENDS ${CMAKE_BINARY_DIR}/package/changelog)
  add_custom_target(vela_package_documents ALL DEPENDS ${manPages} ${CMAKE_BINARY_DIR}/package/changelog.gz)
  install(FILES ${manPages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${doc})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/example/update.txt ${CMAKE_CURRENT_LIST_DIR}/example/vela.ini
          DESTINATION ${doc}/examples)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELA_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(VELA_SHLIBDEPS_FILES "${PROJECT_BINARY_DIR}/vela-updater ${PROJECT_BINARY_DIR}/vela-release ${VELA_GUI_LIBRARY_FILE}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deb_depends.cmake.in ${CMAKE_BINARY_DIR}/package/deb_depends.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package/deb_depends.cmake)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "software updater of the vela client, and the vendor's manifest tool
vela-updater sits in the vela client's program directory. When the client's
vela.ini asks for an update it fetches the vendor's update manifest, shows the
new version and its release notes in a GTK window, and on the user's request
downloads every listed file in ranged HTTP requests, replacing each file only
when its download succeeded, and records the new version.
.
vela-release checks an update manifest exactly as the updater reads it, and
writes one for a directory of release files.")
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vela-soft")
set(CPACK_STRIP_FILES ON)
include(CPack)
