# Run by cpack after it has written the packages: writes the complete source of ffmpeg.exe (the Debian
# source packages, the patch, the build script) beside them as one reproducible tar.xz (fixed order,
# times and owners), once per output folder.
set(_archive "${CPACK_PACKAGE_DIRECTORY}/${CPACK_MORVANE_FFMPEG_SOURCE_ARCHIVE}")
if(EXISTS "${_archive}")
  return()
endif()
string(REGEX REPLACE "\\.tar\\.xz$" "" _top "${CPACK_MORVANE_FFMPEG_SOURCE_ARCHIVE}")
execute_process(
  COMMAND tar --create --xz --file "${_archive}.part" --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner
          --mode=go-w,a+rX --directory "${CPACK_MORVANE_FFMPEG_SOURCE}" --transform "s,^\\.,${_top}," .
  RESULT_VARIABLE _packed)
if(NOT _packed EQUAL 0)
  file(REMOVE "${_archive}.part")
  message(FATAL_ERROR "the ffmpeg source archive could not be written (tar: ${_packed})")
endif()
file(RENAME "${_archive}.part" "${_archive}")
message(STATUS "ffmpeg source: ${_archive}")
