# vela-updater.exe end to end under wine64: the x86_64 Windows build of this same source tree
# (with the inspector and a loopback manifest address), a wine prefix made once per build tree,
# and the scenarios on a private Xvfb display with nginx on 127.0.0.1.
find_program(VELA_MINGW64_CXX x86_64-w64-mingw32-g++)
find_program(VELA_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VELA_XVFB Xvfb)
find_program(VELA_IMPORT import)

# A sanitizer build checks the Linux code; the Windows build that wine runs is the same in every
# build tree, and is tested in the ordinary one.
if(VELA_SANITIZE)
  message(STATUS "Windows tests skipped in a sanitizer build")
  return()
endif()
if(NOT VELA_MINGW64_CXX OR NOT VELA_WINE64 OR NOT VELA_XVFB)
  message(STATUS "Windows tests skipped: needs x86_64-w64-mingw32-g++, /usr/lib/wine/wine64 and Xvfb")
  return()
endif()

include(ExternalProject)
# The manifest address that the test build of the updater carries: a fixed loopback port.
set(VELA_WIN_PORT 18472 CACHE STRING "Loopback port of the wine end-to-end tests (one per build tree that runs at once)")
# Cached so that bench/ sees them too.
set(VELA_WIN64_DIR ${CMAKE_BINARY_DIR}/win64 CACHE INTERNAL "The x86_64 Windows build of the tests")
ExternalProject_Add(vela_win64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${VELA_WIN64_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-x86_64.cmake
    -DVELA_WERROR=${VELA_WERROR}
    -DVELA_WIN32_INSPECTOR=ON
    -DVELA_MANIFEST_URL=http://127.0.0.1:${VELA_WIN_PORT}/soft/update.txt
    -DVELA_TEST_PUBLIC_KEY=${VELA_TEST_PUBLIC_KEY}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${VELA_WIN64_DIR}/vela-updater.exe ${VELA_WIN64_DIR}/vela-updater-signed.exe ${VELA_WIN64_DIR}/vela-release.exe ${VELA_WIN64_DIR}/vela-inspector.exe
    ${VELA_WIN64_DIR}/vela-wine-download.exe ${VELA_WIN64_DIR}/system_test.exe ${VELA_WIN64_DIR}/commit_test.exe ${VELA_WIN64_DIR}/vela-unactivated-close.exe
    ${VELA_WIN64_DIR}/commit_in_use_test.exe ${VELA_WIN64_DIR}/vela-file-holder.exe)

# The wine prefix, made once per build tree (kept between runs).
set(VELA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE INTERNAL "The wine prefix of the tests")
add_test(NAME win32_wine_prefix COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/win32/make_prefix.sh ${VELA_WINEPREFIX})
set_tests_properties(win32_wine_prefix PROPERTIES FIXTURES_SETUP vela_wine TIMEOUT 300 RESOURCE_LOCK vela_wine)

# Test programs of the Windows build run under wine64, each in one run (each start of wine costs
# seconds): the system layer's contract of system_test.cpp with the Windows cases, and the commit
# stopped at every file operation on the Windows system layer (commit_test.cpp), and the commit
# with a file of the release held open by another process (win32/commit_in_use_test.cpp).
foreach(program system_test commit_test commit_in_use_test)
  add_test(NAME Wine.${program}
           COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${VELA_WINEPREFIX} WINEARCH=win64 WINEDEBUG=-all
                   LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 ${VELA_WINE64} ${VELA_WIN64_DIR}/${program}.exe)
  set_tests_properties(Wine.${program} PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED vela_wine RESOURCE_LOCK vela_wine)
endforeach()

add_executable(win32_updater_test win32/updater_wine_test.cpp)
add_dependencies(win32_updater_test vela_win64 vela-release)
target_link_libraries(win32_updater_test PRIVATE vela_test_e2e vela_test_gui vela_test_net vela_test_support GTest::gtest GTest::gtest_main)
target_include_directories(win32_updater_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(win32_updater_test PRIVATE
  VELA_WIN64_DIR="${VELA_WIN64_DIR}"
  VELA_WINEPREFIX="${VELA_WINEPREFIX}"
  VELA_WIN_PORT=${VELA_WIN_PORT}
  VELA_RELEASE_PATH="$<TARGET_FILE:vela-release>"
  VELA_TEST_SIGNING_KEY="${VELA_TEST_SIGNING_KEY}"
  VELA_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
# One wine prefix, one fixed port: the scenarios run one at a time.
gtest_discover_tests(win32_updater_test DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED vela_wine RESOURCE_LOCK vela_wine)

# vela-wine-download.exe run under wine64, for the transfer tests and bench-wine-download.
add_library(vela_test_wine STATIC support/wine_download_run.cpp)
target_include_directories(vela_test_wine PUBLIC ${PROJECT_SOURCE_DIR})

# The Downloader through WinHTTP and MSXML2.ServerXMLHTTP under wine64 (vela-wine-download.exe).
add_executable(win32_transfer_test win32/transfer_wine_test.cpp)
add_dependencies(win32_transfer_test vela_win64)
target_link_libraries(win32_transfer_test PRIVATE vela_test_net vela_test_wine vela_test_support GTest::gtest GTest::gtest_main)
target_include_directories(win32_transfer_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(win32_transfer_test PRIVATE
  VELA_WIN64_DIR="${VELA_WIN64_DIR}"
  VELA_WINEPREFIX="${VELA_WINEPREFIX}")
gtest_discover_tests(win32_transfer_test DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED vela_wine RESOURCE_LOCK vela_wine)

# The manifest fetch's fault table against WinINet: vela-fetch-probe.exe under wine.
add_executable(win32_manifest_fetch_faults_test manifest_fetch_faults_test.cpp)
add_dependencies(win32_manifest_fetch_faults_test vela_win64)
target_link_libraries(win32_manifest_fetch_faults_test PRIVATE vela_test_net vela_test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(win32_manifest_fetch_faults_test PRIVATE
  "VELA_WINE=\"${VELA_WINE64}\""
  "VELA_FETCH_PROBE=\"${VELA_WIN64_DIR}/vela-fetch-probe.exe\""
  "VELA_WINEPREFIX=\"${VELA_WINEPREFIX}\"")
gtest_discover_tests(win32_manifest_fetch_faults_test DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED vela_wine RESOURCE_LOCK vela_wine)
