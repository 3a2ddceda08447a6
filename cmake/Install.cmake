# The nine applet names beside the installed executable, made by the installed executable's
# own -install, so the links are exactly what a user running it would get.
if(DIGESTBOX_INSTALL_APPLETS)
  install(CODE "
    set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    execute_process(COMMAND \"\${bindir}/digestbox\" -install \"\${bindir}\"
                    OUTPUT_VARIABLE report RESULT_VARIABLE rc)
    message(STATUS \"Applet links:\\n\${report}\")
  ")
endif()
