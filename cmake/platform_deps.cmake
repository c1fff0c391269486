# The built-in font: tools/make_font holds the glyphs, drawn as text, and
# writes them as a C++ table that is compiled into the platform library.
# Nothing is read from disk when the game runs.
add_executable(make_font tools/make_font.cpp)
set(_font_cpp ${CMAKE_BINARY_DIR}/generated/font_data.cpp)
add_custom_command(
  OUTPUT ${_font_cpp}
  COMMAND make_font ${_font_cpp}
  DEPENDS make_font
  COMMENT "Writing the built-in font")
target_sources(cylindrix_platform PRIVATE ${_font_cpp})

# The renderer is built at -O3 whatever the build type: its row loops are
# the hot path of every frame.
set_source_files_properties(platform/canvas.cpp PROPERTIES COMPILE_OPTIONS "-O3")

# Renders a sample of every primitive to a PNG for a look by eye:
#   build/render_sample /tmp/sample.png
add_executable(render_sample EXCLUDE_FROM_ALL tools/render_sample.cpp)
target_link_libraries(render_sample PRIVATE cylindrix_platform)

# Sound: the portable mixer decodes the built-in Ogg Vorbis clips with libvorbisfile.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
target_link_libraries(cylindrix_platform PUBLIC PkgConfig::VORBISFILE)
