# Support shared by every test: GBK <-> UTF-8 for readable expectations, temporary directories.
add_library(vela_test_support STATIC support/gbk.cpp support/temp_dir.cpp support/pattern_bytes.cpp)
target_link_libraries(vela_test_support PUBLIC vela_system)
target_include_directories(vela_test_support PUBLIC ${PROJECT_SOURCE_DIR})

# The portable core: text operations, INI files, the manifest.
vela_add_test(text_ops_test SOURCES text_ops_test.cpp LIBS vela_core vela_test_support)
vela_add_test(ini_file_test SOURCES ini_file_test.cpp LIBS vela_core vela_test_support)
vela_add_test(manifest_test SOURCES manifest_test.cpp LIBS vela_core vela_test_support)
# The program directory, also as seen by a probe program run from directories of the test's.
add_executable(program_directory_probe support/program_directory_probe.cpp)
target_link_libraries(program_directory_probe PRIVATE vela_core)
vela_add_test(program_directory_test SOURCES program_directory_test.cpp LIBS vela_core vela_test_support)
target_compile_definitions(program_directory_test PRIVATE VELA_PROBE_PATH="$<TARGET_FILE:program_directory_probe>")
add_dependencies(program_directory_test program_directory_probe)

# vela-release, run as a program.
vela_add_test(vela_release_test SOURCES vela_release_test.cpp LIBS vela_test_support)
target_compile_definitions(vela_release_test PRIVATE VELA_RELEASE_PATH="$<TARGET_FILE:vela-release>"
                                                     VELA_VERSION="${PROJECT_VERSION}")
add_dependencies(vela_release_test vela-release)

# libFuzzer targets, built with clang as a project of their own (tests/fuzz); ctest runs each
# for a few seconds as a smoke test.
# (They carry their own sanitizers: a sanitizer build leaves them to the ordinary one.)
find_program(VELA_CLANGXX clang++)
if(VELA_CLANGXX AND NOT VELA_SANITIZE)
  include(ExternalProject)
  ExternalProject_Add(vela_fuzzers
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz
    BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/fuzz
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${VELA_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DVELA_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  # New inputs go to a corpus in the build tree; the committed seeds are only read.
  foreach(fuzzer fuzz_text fuzz_ini fuzz_manifest)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz/corpus/${fuzzer})
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME Fuzz.${fuzzer}
             COMMAND ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${fuzzer} -max_total_time=5 -max_len=4096
                     ${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds/${fuzzer})
    set_tests_properties(Fuzz.${fuzzer} PROPERTIES TIMEOUT 120)
  endforeach()
else()
  message(STATUS "Fuzz smoke tests not built (no clang++, or a sanitizer build)")
endif()

# The commit of a release, its journal and recovery, with a crash at every file operation.
vela_add_test(commit_test SOURCES commit_test.cpp LIBS vela_core vela_test_support)
