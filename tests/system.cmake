# The system layer's contract (also built for Windows and run under wine64, tests/win32.cmake)
# and its POSIX side.
vela_add_test(system_test SOURCES system_test.cpp LIBS vela_test_support vela_system vela_crypto)
vela_add_test(system_posix_test SOURCES system_posix_test.cpp LIBS vela_test_support vela_system)
vela_add_test(sha256_test SOURCES sha256_test.cpp LIBS vela_test_support vela_sha256)
