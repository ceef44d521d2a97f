# Checks the build settings once, at configure time, so a bad value never reaches the executable.

# The default site origin: a reserved example host that reaches no game. A build with it is for
# development only; configure warns, and scripts/package-linux refuses to package it unless told to.
set(MORVANE_PLACEHOLDER_SITE_ORIGIN "https://morvane.example")

function(morvane_validate_settings)
  if(NOT MORVANE_SITE_ORIGIN MATCHES "^https?://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
    message(FATAL_ERROR "MORVANE_SITE_ORIGIN must be scheme://host[:port] without path or trailing slash, "
                        "got '${MORVANE_SITE_ORIGIN}'")
  endif()
  if(CMAKE_MATCH_1 AND NOT "${CMAKE_MATCH_1}" STREQUAL "")
    string(SUBSTRING "${CMAKE_MATCH_1}" 1 -1 port)
    if(port GREATER 65535 OR port EQUAL 0)
      message(FATAL_ERROR "MORVANE_SITE_ORIGIN has an invalid port: ${port}")
    endif()
  endif()
  if(MORVANE_SITE_ORIGIN STREQUAL MORVANE_PLACEHOLDER_SITE_ORIGIN)
    message(WARNING "MORVANE_SITE_ORIGIN is the placeholder ${MORVANE_PLACEHOLDER_SITE_ORIGIN}, which reaches "
                    "no game: this build shows the offline page to every player. For a release, configure "
                    "with -DMORVANE_SITE_ORIGIN=https://<the game's host>.")
  endif()
  if(NOT MORVANE_DISCORD_APP_ID MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "MORVANE_DISCORD_APP_ID must be a decimal number, got '${MORVANE_DISCORD_APP_ID}'")
  endif()
  string(LENGTH "${MORVANE_DISCORD_APP_ID}" id_len)
  # 19 digits; values above 2^64-1 are refused too.
  if(NOT id_len EQUAL 19 OR MORVANE_DISCORD_APP_ID STRGREATER "18446744073709551615")
    message(FATAL_ERROR "MORVANE_DISCORD_APP_ID must be a 19-digit unsigned 64-bit number")
  endif()
endfunction()
