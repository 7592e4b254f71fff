# `cmake --install build --prefix P` lays the program out as a desktop program:
#   P/bin/vistelo, P/bin/vistelo-cli       what users and scripts run
#   P/libexec/vistelo/vistelo-app          started only by bin/vistelo
#   P/share/applications/com.norvale.vistelo.desktop and hicolor icons
# The launcher looks for ../libexec/vistelo/vistelo-app from its own real path, so these
# folders are fixed rather than taken from GNUInstallDirs.
set(VISTELO_APP_ID com.norvale.vistelo)
set(VISTELO_ICON_SIZES 16 32 48 64 128 256)

if(TARGET vistelo_launcher)
  install(TARGETS vistelo_launcher RUNTIME DESTINATION bin)
  install(TARGETS vistelo RUNTIME DESTINATION libexec/vistelo)
elseif(TARGET vistelo)
  install(TARGETS vistelo RUNTIME DESTINATION bin)
endif()
if(TARGET vistelo-cli)
  install(TARGETS vistelo-cli RUNTIME DESTINATION bin)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${VISTELO_APP_ID}.desktop
  DESTINATION share/applications)

# The theme icons are drawn at build time by the code that draws the window icon.
if(TARGET vistelo_shell_gtk)
  pkg_check_modules(VISTELO_ICON_TOOL REQUIRED IMPORTED_TARGET cairo gdk-pixbuf-2.0)
  add_executable(vistelo_render_app_icons
    ${PROJECT_SOURCE_DIR}/packaging/linux/render_app_icons.cpp
    ${PROJECT_SOURCE_DIR}/src/shell/gtk/app_icon.cpp)
  target_include_directories(vistelo_render_app_icons PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vistelo_render_app_icons PRIVATE PkgConfig::VISTELO_ICON_TOOL)

  set(icon_root ${PROJECT_BINARY_DIR}/icons/hicolor)
  set(icon_files)
  foreach(size IN LISTS VISTELO_ICON_SIZES)
    list(APPEND icon_files ${icon_root}/${size}x${size}/apps/${VISTELO_APP_ID}.png)
  endforeach()
  add_custom_command(
    OUTPUT ${icon_files}
    COMMAND vistelo_render_app_icons ${icon_root} ${VISTELO_APP_ID} ${VISTELO_ICON_SIZES}
    DEPENDS vistelo_render_app_icons
    COMMENT "Drawing the theme icons"
    VERBATIM)
  add_custom_target(vistelo_app_icons ALL DEPENDS ${icon_files})
  foreach(size IN LISTS VISTELO_ICON_SIZES)
    install(FILES ${icon_root}/${size}x${size}/apps/${VISTELO_APP_ID}.png
      DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()
