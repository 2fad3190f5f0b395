# Support shared by every test: GBK <-> UTF-8 for readable expectations, temporary directories.
add_library(vela_test_support STATIC support/gbk.cpp support/temp_dir.cpp)
target_link_libraries(vela_test_support PUBLIC vela_system)
target_include_directories(vela_test_support PUBLIC ${PROJECT_SOURCE_DIR})

# The portable core: text operations, INI files, the manifest.
vela_add_test(text_ops_test SOURCES text_ops_test.cpp LIBS vela_core vela_test_support)
vela_add_test(ini_file_test SOURCES ini_file_test.cpp LIBS vela_core vela_test_support)
vela_add_test(manifest_test SOURCES manifest_test.cpp LIBS vela_core vela_test_support)

# vela-release, run as a program.
vela_add_test(vela_release_test SOURCES vela_release_test.cpp LIBS vela_test_support)
target_compile_definitions(vela_release_test PRIVATE VELA_RELEASE_PATH="$<TARGET_FILE:vela-release>")
add_dependencies(vela_release_test vela-release)
