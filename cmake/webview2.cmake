# The WebView2 SDK for the Windows build: restored by its exact name and a pinned version from the NuGet
# registry into the build folder at configure time (never committed), through a project file that only
# references the package. Defines the target morvane::webview2 (headers only: the loader DLL is loaded
# from the application folder at run time) and MORVANE_WEBVIEW2_LOADER / MORVANE_WEBVIEW2_LICENSE.
set(MORVANE_WEBVIEW2_VERSION "1.0.4314.35" CACHE STRING "Version of the Microsoft.Web.WebView2 NuGet package")

set(_wv2_root ${CMAKE_BINARY_DIR}/nuget/microsoft.web.webview2/${MORVANE_WEBVIEW2_VERSION})
set(MORVANE_WEBVIEW2_INCLUDE ${_wv2_root}/build/native/include)
if(NOT EXISTS ${MORVANE_WEBVIEW2_INCLUDE}/WebView2.h)
  find_program(MORVANE_DOTNET dotnet REQUIRED)
  execute_process(COMMAND ${MORVANE_DOTNET} --version OUTPUT_VARIABLE _dotnet_version OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "^[0-9]+" DOTNET_MAJOR "${_dotnet_version}")
  set(_restore ${CMAKE_BINARY_DIR}/webview2-restore)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/webview2/restore.csproj.in ${_restore}/restore.csproj @ONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${MORVANE_WEBVIEW2_VERSION}")
  execute_process(COMMAND ${MORVANE_DOTNET} restore ${_restore}/restore.csproj --packages ${CMAKE_BINARY_DIR}/nuget
                  RESULT_VARIABLE _restored OUTPUT_VARIABLE _restore_output ERROR_VARIABLE _restore_output
                  TIMEOUT 600)
  if(NOT _restored EQUAL 0 OR NOT EXISTS ${MORVANE_WEBVIEW2_INCLUDE}/WebView2.h)
    message(FATAL_ERROR "The WebView2 SDK could not be restored (dotnet restore: ${_restored}):\n${_restore_output}")
  endif()
endif()

set(MORVANE_WEBVIEW2_LOADER ${_wv2_root}/build/native/x64/WebView2Loader.dll)
set(MORVANE_WEBVIEW2_LICENSE ${_wv2_root}/LICENSE.txt)
add_library(morvane_webview2_sdk INTERFACE)
# The SDK's header includes "EventToken.h", which mingw-w64 has in lower case.
target_include_directories(morvane_webview2_sdk SYSTEM INTERFACE ${MORVANE_WEBVIEW2_INCLUDE}
                                                           ${CMAKE_CURRENT_LIST_DIR}/webview2)
add_library(morvane::webview2 ALIAS morvane_webview2_sdk)
