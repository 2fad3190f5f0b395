# tests of the app area

# The updater's flow on a recording window and a scripted HTTP component (no display, no
# network).
add_library(vela_test_flow STATIC support/fake_window.cpp)
target_link_libraries(vela_test_flow PUBLIC vela_app vela_test_fake_http vela_test_support)
vela_add_test(update_check_test SOURCES update_check_test.cpp LIBS vela_test_flow)
vela_add_test(update_run_test SOURCES update_run_test.cpp LIBS vela_test_flow)
vela_add_test(update_run_files_test SOURCES update_run_files_test.cpp LIBS vela_test_flow)
vela_add_test(progress_display_test SOURCES progress_display_test.cpp LIBS vela_test_flow)
# Signed manifests: the updater's check with and without a key built in; libcrypto reads the
# openssl command line's DER signature.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
vela_add_test(signed_manifest_test SOURCES signed_manifest_test.cpp LIBS vela_test_flow OpenSSL::Crypto)
# The libcurl manifest fetch against nginx and a scripted server on 127.0.0.1.
vela_add_test(curl_manifest_fetch_test SOURCES curl_manifest_fetch_test.cpp LIBS vela_curl vela_core vela_test_net vela_test_support)
# The fault table of the manifest fetch, each fetch in a probe process of its own.
add_executable(manifest-fetch-probe support/manifest_fetch_probe.cpp)
target_link_libraries(manifest-fetch-probe PRIVATE vela_curl)
vela_add_test(manifest_fetch_faults_test SOURCES manifest_fetch_faults_test.cpp LIBS vela_test_net vela_test_support)
add_dependencies(manifest_fetch_faults_test manifest-fetch-probe)
target_compile_definitions(manifest_fetch_faults_test PRIVATE "VELA_FETCH_PROBE=\"$<TARGET_FILE:manifest-fetch-probe>\"")

# --- GTK front-end: GUI support (Xvfb, xdotool, X close messages) and end-to-end tests ---
find_package(X11 REQUIRED)
add_library(vela_test_gui STATIC support/xvfb_display.cpp)
target_include_directories(vela_test_gui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vela_test_gui PUBLIC X11::X11)
# The release and the scenarios that both end-to-end suites run (GTK here, Win32 under wine in
# win32.cmake), each with its own front-end driver.
add_library(vela_test_e2e STATIC support/e2e_scenarios.cpp)
target_link_libraries(vela_test_e2e PUBLIC vela_test_net vela_test_support GTest::gtest)

# The updater under test asks a server on a fixed loopback port; each test program that runs
# such a copy has its own port, and its cases hold a lock on it so that ctest -j runs them one
# at a time.
set(VELA_E2E_PORT 18471 CACHE STRING "Loopback port of the GTK end-to-end tests (one per build tree that runs at once)")
vela_add_updater(vela-updater-e2e "http://127.0.0.1:${VELA_E2E_PORT}/soft/update.txt"
                 OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
# The same with the test key built in: it takes only manifests signed with the test key file.
vela_add_updater(vela-updater-e2e-signed "http://127.0.0.1:${VELA_E2E_PORT}/soft/update.txt"
                 PUBLIC_KEY "${VELA_TEST_PUBLIC_KEY}" OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_executable(gtk_update_e2e_test gtk_update_e2e_test.cpp)
add_dependencies(gtk_update_e2e_test vela-updater-e2e vela-updater-e2e-signed vela-release)
target_link_libraries(gtk_update_e2e_test PRIVATE vela_test_e2e vela_test_gui vela_test_net vela_test_support
                      GTest::gtest GTest::gtest_main)
target_compile_definitions(gtk_update_e2e_test PRIVATE
  VELA_E2E_PORT=${VELA_E2E_PORT}
  "VELA_E2E_UPDATER=\"$<TARGET_FILE:vela-updater-e2e>\""
  "VELA_E2E_SIGNED_UPDATER=\"$<TARGET_FILE:vela-updater-e2e-signed>\""
  "VELA_RELEASE_PATH=\"$<TARGET_FILE:vela-release>\""
  "VELA_TEST_SIGNING_KEY=\"${VELA_TEST_SIGNING_KEY}\""
  "VELA_ARTIFACTS_DIR=\"${CMAKE_BINARY_DIR}/artifacts\"")
gtest_discover_tests(gtk_update_e2e_test DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 300 RESOURCE_LOCK vela_port_${VELA_E2E_PORT})
# The same updater killed with SIGKILL at moments spread over a five-file update, then started
# again: one whole release every time.
add_executable(gtk_kill_test gtk_kill_test.cpp)
add_dependencies(gtk_kill_test vela-updater-e2e)
target_link_libraries(gtk_kill_test PRIVATE vela_test_e2e vela_test_gui vela_test_net vela_test_support vela_sha256
                      GTest::gtest GTest::gtest_main)
target_compile_definitions(gtk_kill_test PRIVATE VELA_E2E_PORT=${VELA_E2E_PORT}
                           "VELA_E2E_UPDATER=\"$<TARGET_FILE:vela-updater-e2e>\"")
gtest_discover_tests(gtk_kill_test DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 300 RESOURCE_LOCK vela_port_${VELA_E2E_PORT})

# The GTK window in-process on a private Xvfb: layout, texts, notes scrolling, quit.
vela_add_test(gtk_window_test SOURCES gtk_window_test.cpp LIBS vela_gtk vela_test_gui vela_test_support)
