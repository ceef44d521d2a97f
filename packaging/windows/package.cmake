# The Windows distribution: one folder with morvane.exe, WebView2Loader.dll (loaded from the application
# folder at run time), ffmpeg.exe (the recorder's encoder) and the licences of what they carry; packed as
# a zip and as a per-user NSIS installer (`cpack` in the build folder; Debian's nsis provides makensis).
# Beside them cpack writes the complete source of ffmpeg.exe as a third artifact.
install(TARGETS morvane RUNTIME DESTINATION .)
install(FILES ${MORVANE_WEBVIEW2_LOADER} DESTINATION .)
install(FILES ${MORVANE_WEBVIEW2_LICENSE} DESTINATION licenses RENAME WebView2-SDK.txt)
# The C++ runtime, the threads library and zlib are linked into the executable.
foreach(notice "gcc-mingw-w64-base;gcc-runtime.txt" "mingw-w64-x86-64-dev;mingw-w64-runtime.txt"
               "libz-mingw-w64-dev;zlib.txt")
  list(GET notice 0 package)
  list(GET notice 1 name)
  install(FILES /usr/share/doc/${package}/copyright DESTINATION licenses RENAME ${name})
endforeach()

# ffmpeg.exe (GPL v2 or later, with x264) and its licence texts; the note says where its source is.
set(MORVANE_FFMPEG_SOURCE_ARCHIVE "Morvane-${PROJECT_VERSION}-ffmpeg-source.tar.xz")
install(PROGRAMS ${MORVANE_FFMPEG_EXE} DESTINATION .)
install(DIRECTORY ${MORVANE_FFMPEG_FOLDER}/licenses/ DESTINATION licenses/ffmpeg)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ffmpeg-source.txt.in ${CMAKE_CURRENT_BINARY_DIR}/ffmpeg-SOURCE.txt @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ffmpeg-SOURCE.txt DESTINATION licenses/ffmpeg RENAME SOURCE.txt)
set(CPACK_MORVANE_FFMPEG_SOURCE "${MORVANE_FFMPEG_FOLDER}/source")
set(CPACK_MORVANE_FFMPEG_SOURCE_ARCHIVE "${MORVANE_FFMPEG_SOURCE_ARCHIVE}")

set(CPACK_PACKAGE_NAME "Morvane")
set(CPACK_PACKAGE_VENDOR "Morvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Morvane, the desktop edition of the web game")
set(CPACK_PACKAGE_FILE_NAME "Morvane-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Morvane")
set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/per_generator.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/icons/morvane.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/icons/morvane.ico")
# Signing when a certificate is given (packaging/windows/sign.cmake); the cache settings are empty by
# default, and the environment of the cpack run may give them instead.
set(MORVANE_SIGN_PFX "" CACHE FILEPATH "PKCS#12 file of the code-signing certificate (empty: no signing)")
set(MORVANE_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of MORVANE_SIGN_PFX")
set(CPACK_MORVANE_SIGN_PFX "${MORVANE_SIGN_PFX}")
set(CPACK_MORVANE_SIGN_PASSWORD_FILE "${MORVANE_SIGN_PASSWORD_FILE}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
# After packing: the installer signed, then ffmpeg's source archive written beside the packages.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sign.cmake
                             ${CMAKE_CURRENT_LIST_DIR}/ffmpeg_source_archive.cmake)
# Our own installer script (per user, no administrator rights) instead of CPack's default one.
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
include(CPack)
