# vela_add_version_resource(TARGET DESCRIPTION): gives a Windows program a VERSIONINFO resource
# (FileVersion, ProductVersion, ProductName, FileDescription) made from the project's version.
function(vela_add_version_resource target description)
  set(VELA_RC_TARGET ${target})
  set(VELA_RC_FILE_NAME ${target}.exe)
  set(VELA_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
