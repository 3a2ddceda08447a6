# The man page, and the nine applet names beside the installed executable as hard links (with
# a man page each that includes the main one). The links are made by CMake so that this works
# for a cross-built executable too; a reinstall replaces them, so they always share the newly
# installed file.
install(FILES docs/digestbox.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(DIGESTBOX_INSTALL_APPLETS)
  set(DIGESTBOX_APPLETS md5sum sha1sum sha256sum sha384sum sha512sum
                        sha3sum224 sha3sum256 sha3sum384 sha3sum512)
  foreach(applet IN LISTS DIGESTBOX_APPLETS)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/man/${applet}.1 ".so man1/digestbox.1\n")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${applet}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  install(CODE "
    set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    foreach(applet ${DIGESTBOX_APPLETS})
      message(STATUS \"Linking: \${bindir}/\${applet}\")
      file(REMOVE \"\${bindir}/\${applet}\")
      file(CREATE_LINK \"\${bindir}/digestbox\" \"\${bindir}/\${applet}\")
    endforeach()
  ")
endif()
