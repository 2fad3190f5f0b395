# Support shared by every test: GBK <-> UTF-8 for readable expectations, temporary directories.
add_library(vela_test_support STATIC support/gbk.cpp support/temp_dir.cpp)
target_link_libraries(vela_test_support PUBLIC vela_system)
target_include_directories(vela_test_support PUBLIC ${PROJECT_SOURCE_DIR})
