# Windows: the program on the real user32, gdi32, opengl32, glu32 and GDI+.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GDI+ objects come from GdipAlloc, which answers null when memory runs out;
  # the constructor must then not run.
  target_compile_options(program PUBLIC -fcheck-new)
endif()

if(MSVC)
  # The SDK marks GetVersionExA deprecated (C4996); the program relies on it by design,
  # and warnings are errors.
  target_compile_options(program PUBLIC /wd4996)
  # Self-contained as with MinGW: the C and C++ runtimes linked in, no redistributable.
  set(static_runtime "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  set_property(TARGET program PROPERTY MSVC_RUNTIME_LIBRARY ${static_runtime})
endif()

add_executable(opengl_gdiplus WIN32)
target_link_libraries(opengl_gdiplus PRIVATE program gdiplus glu32 opengl32 gdi32 user32)
if(MSVC)
  set_property(TARGET opengl_gdiplus PROPERTY MSVC_RUNTIME_LIBRARY ${static_runtime})
  # The linker writes and embeds the manifest: run with the caller's rights.
  target_link_options(opengl_gdiplus PRIVATE /MANIFEST:EMBED "/MANIFESTUAC:level='asInvoker' uiAccess='false'")
else()
  enable_language(RC)
  target_sources(opengl_gdiplus PRIVATE app/windows/resources.rc)
  set_property(SOURCE app/windows/resources.rc APPEND PROPERTY OBJECT_DEPENDS
               ${CMAKE_CURRENT_SOURCE_DIR}/app/windows/opengl_gdiplus.manifest)
endif()
if(MINGW)
  # Self-contained: no MinGW runtime DLLs beside the program.
  target_link_options(opengl_gdiplus PRIVATE -static -static-libgcc -static-libstdc++)
endif()

# Ready to copy to a Windows machine: the program with its picture beside it,
#   cmake --install build/mingw-i686 --prefix out/windows-i686
install(TARGETS opengl_gdiplus RUNTIME DESTINATION .)
install(FILES assets/opengl_logo.png DESTINATION . OPTIONAL)

# A console tool that the Wine tests use to read what Windows sees (the
# reported version, a message box's text); never installed.
add_executable(wine_probe tests/wine/probe.cpp)
target_link_libraries(wine_probe PRIVATE user32)
if(MSVC)
  target_compile_options(wine_probe PRIVATE /wd4996)
  set_property(TARGET wine_probe PROPERTY MSVC_RUNTIME_LIBRARY ${static_runtime})
endif()
if(MINGW)
  target_link_options(wine_probe PRIVATE -static -static-libgcc -static-libstdc++)
endif()

# The differential test's probe (tests/differential): pictures opened as the
# program's loader opens them, through the real GDI+; never installed.
add_executable(gdiplus_probe tests/differential/probe.cpp)
target_include_directories(gdiplus_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/platform)
target_link_libraries(gdiplus_probe PRIVATE gdiplus)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(gdiplus_probe PRIVATE -fcheck-new)
endif()
if(MINGW)
  target_link_options(gdiplus_probe PRIVATE -static -static-libgcc -static-libstdc++)
endif()
