# Test servers on 127.0.0.1 for the downloader's and the end-to-end tests: a real nginx and a
# scripted fault server.
add_library(vela_test_net STATIC support/loopback.cpp support/nginx_server.cpp support/fault_server.cpp
            support/scripted_server.cpp support/proxy_environment.cpp support/transfer_faults.cpp)
target_include_directories(vela_test_net PUBLIC ${PROJECT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(vela_test_net PUBLIC vela_test_support Threads::Threads)

vela_add_test(nginx_fixture_test SOURCES nginx_fixture_test.cpp LIBS vela_test_net vela_test_support)

# The Downloader on a scripted component.
add_library(vela_test_fake_http STATIC support/fake_http_component.cpp)
target_link_libraries(vela_test_fake_http PUBLIC vela_downloader vela_test_support)
vela_add_test(downloader_object_test SOURCES downloader_object_test.cpp LIBS vela_test_fake_http)
vela_add_test(ranged_transfer_test SOURCES ranged_transfer_test.cpp LIBS vela_test_fake_http)

# The Downloader with the libcurl component against nginx and the fault server on 127.0.0.1.
vela_add_test(curl_transfer_test SOURCES curl_transfer_test.cpp LIBS vela_curl vela_test_net vela_test_support)
