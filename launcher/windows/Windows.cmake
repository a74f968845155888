# Solvane.exe: a GUI-subsystem program entered at wWinMain, with its manifest, icon group and
# version block.
add_executable(Solvane WIN32
  src/main_windows.cpp
  src/start_error.cpp
  src/error_dialog_windows.cpp
  src/install_folder_windows.cpp
  src/java_runtime_windows.cpp
  src/java_main.cpp
  windows/Solvane.rc
)
target_link_options(Solvane PRIVATE -municode)
target_link_libraries(Solvane PRIVATE shell32)

# The icon group: the program's icon drawn at each size Windows asks for, kept as PNG images.
set(icon "${CMAKE_CURRENT_BINARY_DIR}/solvane.ico")
set(icon_images)
foreach(size 16 24 32 48 64 128 256)
  set(image "${CMAKE_CURRENT_BINARY_DIR}/solvane-${size}.png")
  add_custom_command(OUTPUT "${image}"
    COMMAND rsvg-convert --width ${size} --height ${size} --output "${image}" "${CMAKE_CURRENT_SOURCE_DIR}/solvane.svg"
    DEPENDS solvane.svg
    VERBATIM)
  list(APPEND icon_images --raw=${image})
  list(APPEND icon_files "${image}")
endforeach()
add_custom_command(OUTPUT "${icon}"
  COMMAND icotool --create --output "${icon}" ${icon_images}
  DEPENDS ${icon_files}
  VERBATIM)
set_source_files_properties(windows/Solvane.rc PROPERTIES OBJECT_DEPENDS "${icon};${CMAKE_CURRENT_SOURCE_DIR}/windows/Solvane.manifest")
# The resource compiler finds the manifest beside the script and the icon in the build folder.
target_include_directories(Solvane PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/windows" "${CMAKE_CURRENT_BINARY_DIR}")
