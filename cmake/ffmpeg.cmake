# The encoder the Windows package ships beside morvane.exe: ffmpeg.exe built from Debian's source
# packages by packaging/ffmpeg/build-ffmpeg.sh, once per machine and key, into a cache folder outside
# the build folder (about 10 minutes the first time, a moment afterwards). Defines
# MORVANE_FFMPEG_FOLDER (ffmpeg.exe, licenses/, source/) and MORVANE_FFMPEG_EXE. A folder of the same layout may be given
# instead with -DMORVANE_FFMPEG_DIR=<folder>.
set(MORVANE_FFMPEG_DIR "" CACHE PATH "Folder with a built ffmpeg.exe, licenses/ and source/ (empty: build it)")

set(_ffmpeg_script ${PROJECT_SOURCE_DIR}/packaging/ffmpeg/build-ffmpeg.sh)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_ffmpeg_script} ${PROJECT_SOURCE_DIR}/packaging/ffmpeg/gdigrab-hwnd.patch
             ${PROJECT_SOURCE_DIR}/packaging/ffmpeg/sources.txt)
if(MORVANE_FFMPEG_DIR)
  set(_ffmpeg_dir ${MORVANE_FFMPEG_DIR})
else()
  message(STATUS "ffmpeg.exe: building it, or taking it from the cache (packaging/ffmpeg/build-ffmpeg.sh)")
  execute_process(COMMAND ${_ffmpeg_script} RESULT_VARIABLE _ffmpeg_built OUTPUT_VARIABLE _ffmpeg_output
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _ffmpeg_built EQUAL 0)
    message(FATAL_ERROR "ffmpeg.exe could not be built (packaging/ffmpeg/build-ffmpeg.sh: ${_ffmpeg_built})")
  endif()
  string(REGEX REPLACE ".*\n" "" _ffmpeg_dir "${_ffmpeg_output}")
endif()
if(NOT EXISTS ${_ffmpeg_dir}/ffmpeg.exe OR NOT IS_DIRECTORY ${_ffmpeg_dir}/licenses
   OR NOT IS_DIRECTORY ${_ffmpeg_dir}/source)
  message(FATAL_ERROR "${_ffmpeg_dir} does not hold ffmpeg.exe, licenses/ and source/")
endif()
set(MORVANE_FFMPEG_FOLDER ${_ffmpeg_dir})
set(MORVANE_FFMPEG_EXE ${_ffmpeg_dir}/ffmpeg.exe)
message(STATUS "ffmpeg.exe: ${MORVANE_FFMPEG_EXE}")
