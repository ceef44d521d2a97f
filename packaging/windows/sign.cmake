# Authenticode signing of the Windows files with osslsigncode, when a certificate is given: a PKCS#12
# file (MORVANE_SIGN_PFX) and a file holding its password (MORVANE_SIGN_PASSWORD_FILE), each from the
# build's cache setting or, when that is empty, from the environment of the cpack run. Without a
# certificate nothing is signed. The signatures carry no time stamp (no outside service is asked).
# Run by CPack: before packing (CPACK_PRE_BUILD_SCRIPTS), morvane.exe and WebView2Loader.dll in the
# staging folder, after stripping; after packing (CPACK_POST_BUILD_SCRIPTS), the installer.
set(_pfx "${CPACK_MORVANE_SIGN_PFX}")
if(NOT _pfx)
  set(_pfx "$ENV{MORVANE_SIGN_PFX}")
endif()
set(_password_file "${CPACK_MORVANE_SIGN_PASSWORD_FILE}")
if(NOT _password_file)
  set(_password_file "$ENV{MORVANE_SIGN_PASSWORD_FILE}")
endif()
if(NOT _pfx)
  return()
endif()
foreach(_file IN ITEMS "${_pfx}" "${_password_file}")
  if(NOT EXISTS "${_file}" OR IS_DIRECTORY "${_file}")
    message(FATAL_ERROR "signing: MORVANE_SIGN_PFX and MORVANE_SIGN_PASSWORD_FILE must name files "
                        "(got '${_pfx}' and '${_password_file}')")
  endif()
endforeach()
find_program(MORVANE_OSSLSIGNCODE osslsigncode REQUIRED)

if(CPACK_PACKAGE_FILES)
  set(_targets)
  foreach(_package IN LISTS CPACK_PACKAGE_FILES)
    if(_package MATCHES "\\.exe$")
      list(APPEND _targets "${_package}")
    endif()
  endforeach()
else()
  file(GLOB_RECURSE _targets LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(FILTER _targets INCLUDE REGEX "/(morvane\\.exe|WebView2Loader\\.dll)$")
  list(LENGTH _targets _count)
  if(NOT _count EQUAL 2)
    message(FATAL_ERROR "signing: expected morvane.exe and WebView2Loader.dll in ${CPACK_TEMPORARY_DIRECTORY}, "
                        "found: ${_targets}")
  endif()
endif()

foreach(_target IN LISTS _targets)
  # A file that already carries its maker's signature (the SDK's WebView2Loader.dll) keeps it: ours is
  # added as a nested signature instead of replacing it.
  execute_process(COMMAND "${MORVANE_OSSLSIGNCODE}" extract-signature -in "${_target}" -out "${_target}.sig"
                  RESULT_VARIABLE _signed OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE "${_target}.sig")
  set(_nest)
  if(_signed EQUAL 0)
    set(_nest -nest)
  endif()
  # Written beside the file and moved over it once whole: a failed run leaves the file as it was.
  execute_process(COMMAND "${MORVANE_OSSLSIGNCODE}" sign ${_nest} -pkcs12 "${_pfx}" -readpass "${_password_file}"
                          -n "${CPACK_PACKAGE_NAME}" -h sha256 -in "${_target}" -out "${_target}.signed"
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _status EQUAL 0)
    file(REMOVE "${_target}.signed")
    message(FATAL_ERROR "signing ${_target} failed: ${_output}")
  endif()
  file(RENAME "${_target}.signed" "${_target}")
  message(STATUS "signed ${_target}")
endforeach()
