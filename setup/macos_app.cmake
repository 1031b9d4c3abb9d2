# Lays out the folder that the Tolva's QUORVEX-APP disk carries: QUORVEX.app, an accessory app
# whose launcher reads the archives in Contents/Resources, and OpenConsole.command beside it.
#   cmake -DOUT=<folder> -DLAUNCHER=<quorvex-setup> -DRESOURCES=<folder of the archives>
#         -DQUORVEX_VERSION=<text> -P macos_app.cmake
foreach(name OUT LAUNCHER RESOURCES QUORVEX_VERSION)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "macos_app.cmake: ${name} is not set")
  endif()
endforeach()
set(app ${OUT}/QUORVEX.app)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${app}/Contents/MacOS ${app}/Contents/Resources)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${app}/Contents/Info.plist @ONLY)
# Copied byte for byte: the linker's code signature covers every page of the launcher.
file(COPY ${LAUNCHER} DESTINATION ${app}/Contents/MacOS
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                   WORLD_EXECUTE)
file(GLOB archives ${RESOURCES}/*.zip)
file(COPY ${archives} DESTINATION ${app}/Contents/Resources)
configure_file(${CMAKE_CURRENT_LIST_DIR}/OpenConsole.command.in ${OUT}/OpenConsole.command @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                   WORLD_EXECUTE)
