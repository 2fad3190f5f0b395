# tests of the app area

# The updater's flow on a recording window and a scripted HTTP component (no display, no
# network).
add_library(vela_test_flow STATIC support/fake_window.cpp)
target_link_libraries(vela_test_flow PUBLIC vela_app vela_test_fake_http vela_test_support)
vela_add_test(update_check_test SOURCES update_check_test.cpp LIBS vela_test_flow)
vela_add_test(update_run_test SOURCES update_run_test.cpp LIBS vela_test_flow)
vela_add_test(progress_display_test SOURCES progress_display_test.cpp LIBS vela_test_flow)
