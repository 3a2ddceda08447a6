# What `cmake --install` and the package put where. bin/digestbox and bin/digestbox-check always,
# each with its man page, the licence notice and the changelog. The nine applet names are
# relative symbolic links to bin/digestbox in a directory of their own (DIGESTBOX_APPLET_DIR), so
# that they never come before the system's own digest tools in anyone's PATH; `bin` puts them
# beside it, for systems that have no other digest tools, and then their man pages go with them.
set(DIGESTBOX_APPLET_DIR "${CMAKE_INSTALL_LIBEXECDIR}/digestbox" CACHE STRING
    "Where the nine applet names are installed, relative to the prefix")
if(IS_ABSOLUTE "${DIGESTBOX_APPLET_DIR}")
  message(FATAL_ERROR "DIGESTBOX_APPLET_DIR is relative to the install prefix, got '${DIGESTBOX_APPLET_DIR}'")
endif()

# The applet names, read from the applet table itself.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/src/hash/applets.h applets_h)
string(REGEX MATCH "kApplets = {{([^;]*)}};" applets_table "${applets_h}")
string(REGEX MATCHALL "{\"[a-z0-9]+\"" DIGESTBOX_APPLETS "${CMAKE_MATCH_1}")
string(REPLACE "{" "" DIGESTBOX_APPLETS "${DIGESTBOX_APPLETS}")
string(REPLACE "\"" "" DIGESTBOX_APPLETS "${DIGESTBOX_APPLETS}")
list(LENGTH DIGESTBOX_APPLETS applet_count)
if(NOT applet_count EQUAL 9)
  message(FATAL_ERROR "read ${applet_count} applet names from src/hash/applets.h, expected 9")
endif()

# Where the man pages' BUGS section sends a fault: where --help sends it (DIGESTBOX_REPORT_TO, see
# AuthorConfig.cmake), the home page or the authors' real e-mail address; otherwise whoever
# distributed the build. Each value stands on a text line of its own, its backslashes and hyphens
# escaped, after a \% that keeps it from being hyphenated and from being read as a request when
# it begins with a dot.
function(digestbox_roff_word value out)
  string(REPLACE "\\" "\\e" value "${value}")
  string(REPLACE "-" "\\-" value "${value}")
  set(${out} "\\%${value}" PARENT_SCOPE)
endfunction()
set(report_details "with the version (the last line of this page, or
.BR \"\\%digestbox\\-check \\-\\-version\" ),
how digestbox was built (static or shared, which compiler), the exact command
line, and what it printed against what you expected.")
digestbox_roff_word("${DIGESTBOX_REPORT_TO}" report_to)
if(DIGESTBOX_REPORT_KIND STREQUAL "page")
  set(DIGESTBOX_MAN_BUGS "Report a bug, or a suspected vulnerability, at the project's home page,
${report_to},
${report_details}")
elseif(DIGESTBOX_REPORT_KIND STREQUAL "email")
  set(DIGESTBOX_MAN_BUGS "Report a bug, or a suspected vulnerability, to the authors at
${report_to},
${report_details}")
else()
  set(DIGESTBOX_MAN_BUGS "This build names no home page or e-mail address for the project.
Report a bug, or a suspected vulnerability, to whoever distributed this
build to you,
${report_details}")
endif()
string(APPEND DIGESTBOX_MAN_BUGS "
If the details of a vulnerability should stay private until a fix is out, say
only that you have found one, and ask for a private channel.")

# The man pages carry the version; installed pages are compressed, as Debian wants them.
find_program(DIGESTBOX_GZIP gzip REQUIRED)
set(man ${CMAKE_CURRENT_BINARY_DIR}/man)
set(man_pages "")
foreach(page digestbox digestbox-check)
  configure_file(docs/${page}.1.in ${man}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${man}/${page}.1.gz
                     COMMAND ${DIGESTBOX_GZIP} -9nkf ${man}/${page}.1
                     DEPENDS ${man}/${page}.1 VERBATIM)
  list(APPEND man_pages ${man}/${page}.1.gz)
endforeach()
# The Debian changelog is made from NEWS.md, the one place where releases are described.
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog)
add_custom_command(OUTPUT ${changelog}.gz
                   COMMAND ${CMAKE_COMMAND} -DNEWS=${CMAKE_CURRENT_SOURCE_DIR}/NEWS.md -DOUT=${changelog}
                           "-DMAINTAINER=${DIGESTBOX_MAINTAINER}" -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Changelog.cmake
                   COMMAND ${DIGESTBOX_GZIP} -9nf ${changelog}
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/NEWS.md ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Changelog.cmake VERBATIM)
# The licence notice, in Debian's machine-readable format: ours, and with a static executable
# a paragraph for the hash library in it, with the library's own notices as the build
# machine's packages give them, each line indented as the format wants.
configure_file(cmake/package/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright.ours @ONLY)
file(READ ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright.ours copyright)
if(DIGESTBOX_HOMEPAGE)
  string(APPEND copyright "Source: ${DIGESTBOX_HOMEPAGE}\n")
endif()
# Appends cmake/package/copyright-NAME.in to the notice.
macro(digestbox_copyright_piece name)
  file(READ cmake/package/copyright-${name}.in piece)
  string(APPEND copyright "${piece}")
endmacro()
digestbox_copyright_piece(files)
# The BLAKE3 library is linked into every build: the static paragraph names it with the rest.
if(DIGESTBOX_STATIC)
  digestbox_copyright_piece(static)
else()
  digestbox_copyright_piece(blake3)
endif()
digestbox_copyright_piece(expat)
digestbox_copyright_piece(cc0)
digestbox_copyright_piece(apache)
if(DIGESTBOX_STATIC)
  digestbox_copyright_piece(bsd2)
  digestbox_copyright_piece(lgpl)
  set(notices "")
  foreach(package libgcrypt20 libgpg-error0)
    if(EXISTS /usr/share/doc/${package}/copyright)
      file(READ /usr/share/doc/${package}/copyright notice)
      string(STRIP "${notice}" notice)
      string(APPEND notices "\n\n-------- ${package} --------\n\n${notice}")
    endif()
  endforeach()
  if(notices)
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" notices "${notices}")
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" notices "${notices}")  # runs of blank lines
    string(REPLACE "\n" "\n " notices "${notices}")
    string(APPEND copyright "Comment: The copyright notices of the two libraries follow.${notices}\n")
  endif()
endif()
# What the static executables link, for scripts/check-package.sh to find in the notice.
if(DIGESTBOX_STATIC)
  string(REPLACE ";" "\n" linked "${DIGESTBOX_LINKED_LIBRARIES}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/doc/linked-libraries "${linked}\n")
else()
  file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/doc/linked-libraries)
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright.new "${copyright}")
configure_file(${CMAKE_CURRENT_BINARY_DIR}/doc/copyright.new ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright COPYONLY)
add_custom_target(digestbox_docs ALL DEPENDS ${man_pages} ${changelog}.gz)

# First of all, a name that is not ours stops the install before anything is in place; then the
# folders the install is about to make are written down for an uninstall; the links come last.
if(DIGESTBOX_INSTALL_APPLETS)
  configure_file(cmake/InstallApplets.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/InstallApplets.cmake @ONLY)
  install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/InstallApplets.cmake)
endif()
configure_file(cmake/InstallDirs.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/InstallDirs.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/InstallDirs.cmake)
install(TARGETS ${DIGESTBOX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(DIGESTBOX_INSTALL_APPLETS)
  install(CODE "digestbox_make_links()")
endif()
