# Test servers on 127.0.0.1 for the downloader's and the end-to-end tests: a real nginx and a
# scripted fault server.
add_library(vela_test_net STATIC support/nginx_server.cpp)
target_include_directories(vela_test_net PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vela_test_net PUBLIC vela_test_support)

vela_add_test(nginx_fixture_test SOURCES nginx_fixture_test.cpp LIBS vela_test_net vela_test_support)
