# Embeds the three author values, and where faults are reported, in
# generated/install/author_config.h as character lists, so that any bytes they hold come through
# unchanged.
function(digestbox_char_list value out)
  string(HEX "${value}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " chars "${hex}")
  set(${out} "${chars}" PARENT_SCOPE)
endfunction()

foreach(var DIGESTBOX_AUTHOR_URL DIGESTBOX_AUTHOR_CONTACT DIGESTBOX_AUTHOR_EMAIL DIGESTBOX_HOMEPAGE)
  if("${${var}}" MATCHES "[\r\n]")
    message(FATAL_ERROR "${var} must not hold a line break")
  endif()
endforeach()
if(NOT DIGESTBOX_AUTHOR_CONTACT MATCHES "^[0-9]+$")
  message(FATAL_ERROR "DIGESTBOX_AUTHOR_CONTACT must be a run of decimal digits, got '${DIGESTBOX_AUTHOR_CONTACT}'")
endif()

# Where faults are reported: the home page; else the authors' e-mail address, unless it is in a
# domain kept for examples and tests (RFC 2606 and 6761), which reaches nobody; else nowhere, and
# the build sends them to whoever distributed it. DIGESTBOX_REPORT_KIND says which.
set(DIGESTBOX_REPORT_TO "")
set(DIGESTBOX_REPORT_KIND none)
string(TOLOWER "${DIGESTBOX_AUTHOR_EMAIL}" email)
if(DIGESTBOX_HOMEPAGE)
  set(DIGESTBOX_REPORT_TO "${DIGESTBOX_HOMEPAGE}")
  set(DIGESTBOX_REPORT_KIND page)
elseif(email MATCHES "^[^@ ]+@([^@ ]+)$" AND
       NOT CMAKE_MATCH_1 MATCHES "(^|\\.)(example|example\\.(com|net|org)|test|invalid|localhost)\\.?$")
  set(DIGESTBOX_REPORT_TO "${DIGESTBOX_AUTHOR_EMAIL}")
  set(DIGESTBOX_REPORT_KIND email)
endif()

digestbox_char_list("${DIGESTBOX_REPORT_TO}" DIGESTBOX_REPORT_TO_CHARS)
digestbox_char_list("${DIGESTBOX_AUTHOR_URL}" DIGESTBOX_AUTHOR_URL_CHARS)
digestbox_char_list("${DIGESTBOX_AUTHOR_CONTACT}" DIGESTBOX_AUTHOR_CONTACT_CHARS)
digestbox_char_list("${DIGESTBOX_AUTHOR_EMAIL}" DIGESTBOX_AUTHOR_EMAIL_CHARS)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/install/author_config.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/install/author_config.h @ONLY)
