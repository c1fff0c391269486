# The SDL backend beyond the game executable.

# The benchmark of presenting a frame needs SDL and the backend's source. The
# bench folder makes its target later in the configure run, so the link is
# added when the top-level file is done.
function(cylindrix_sdl_bench)
  if(TARGET bench_sdl_present)
    target_sources(bench_sdl_present PRIVATE ${CMAKE_SOURCE_DIR}/platform/sdl/sdl_platform.cpp)
    target_link_libraries(bench_sdl_present PRIVATE PkgConfig::SDL2 PkgConfig::X11)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL cylindrix_sdl_bench)
