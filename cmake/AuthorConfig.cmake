# Embeds the three author values in generated/install/author_config.h as character lists, so
# that any bytes they hold come through unchanged.
function(digestbox_char_list value out)
  string(HEX "${value}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " chars "${hex}")
  set(${out} "${chars}" PARENT_SCOPE)
endfunction()

foreach(var DIGESTBOX_AUTHOR_URL DIGESTBOX_AUTHOR_CONTACT DIGESTBOX_AUTHOR_EMAIL)
  if("${${var}}" MATCHES "[\r\n]")
    message(FATAL_ERROR "${var} must not hold a line break")
  endif()
endforeach()
if(NOT DIGESTBOX_AUTHOR_CONTACT MATCHES "^[0-9]+$")
  message(FATAL_ERROR "DIGESTBOX_AUTHOR_CONTACT must be a run of decimal digits, got '${DIGESTBOX_AUTHOR_CONTACT}'")
endif()

digestbox_char_list("${DIGESTBOX_AUTHOR_URL}" DIGESTBOX_AUTHOR_URL_CHARS)
digestbox_char_list("${DIGESTBOX_AUTHOR_CONTACT}" DIGESTBOX_AUTHOR_CONTACT_CHARS)
digestbox_char_list("${DIGESTBOX_AUTHOR_EMAIL}" DIGESTBOX_AUTHOR_EMAIL_CHARS)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/install/author_config.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/install/author_config.h @ONLY)
