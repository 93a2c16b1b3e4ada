# Packages, made by CPack from the install rules with
#   cmake --build BUILD --target package
# in a linux build's folder: a .deb for Debian 12 (opengl-gdiplus_VERSION_ARCH.deb);
# in a mingw build's folder: a .zip of the Windows program
# (opengl_gdiplus-VERSION-windows-PROCESSOR.zip: the .exe, the picture, README.txt)
# and, where NSIS's makensis is installed, its installer beside it
# (opengl_gdiplus-VERSION-windows-PROCESSOR.exe).
# Either way the program is stripped.
set(CPACK_PACKAGE_NAME opengl_gdiplus)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The opengl_gdiplus developers")
set(CPACK_PACKAGE_CONTACT "opengl_gdiplus maintainers <maintainers@users.noreply.c-seed-be0ea0ce.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small desktop program that shows a picture through OpenGL")
set(CPACK_STRIP_FILES TRUE)
# Every value reaches CPack as written here (the installer's script lines hold
# quotes and backslashes).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/out/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # Looked for again when the one found before has gone (nsis removed).
  if(MAKENSIS AND NOT EXISTS "${MAKENSIS}")
    unset(MAKENSIS CACHE)
  endif()
  find_program(MAKENSIS makensis)
  if(MAKENSIS)
    list(APPEND CPACK_GENERATOR NSIS)
    set(CPACK_NSIS_EXECUTABLE "${MAKENSIS}")
  else()
    message(STATUS "Windows installer: off, makensis is not installed (bash scripts/setup.sh package)")
  endif()
  set(CPACK_PACKAGE_FILE_NAME opengl_gdiplus-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  # README.txt goes into the .zip only (the install rules stay the program and
  # its picture), with Windows line ends.
  set(PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt ${PROJECT_BINARY_DIR}/package/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  file(WRITE ${PROJECT_BINARY_DIR}/package/add_readme.cmake
       "if(CPACK_GENERATOR STREQUAL \"ZIP\")\n"
       "  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}\" TYPE FILE FILES \"${PROJECT_BINARY_DIR}/package/README.txt\")\n"
       "endif()\n")
  set(CPACK_INSTALL_SCRIPTS ${PROJECT_BINARY_DIR}/package/add_readme.cmake)

  # The installer (NSIS): the program and its picture in Program Files
  # ("C:\Program Files\OpenGL and GDI+", the 64-bit one for the x86-64
  # build), a Start-menu shortcut that starts the program in that folder, so
  # that it finds its picture, and an uninstaller in the system's list of
  # programs that removes all three. /S installs and uninstalls silently.
  set(display_name "OpenGL and GDI+")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY "${display_name}")
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${display_name}")
  set(CPACK_NSIS_DISPLAY_NAME "${display_name}")
  # Also the Start-menu folder's name.
  set(CPACK_NSIS_PACKAGE_NAME "${display_name}")
  set(CPACK_NSIS_INSTALLED_ICON_NAME opengl_gdiplus.exe)
  set(CPACK_NSIS_CONTACT "${CPACK_PACKAGE_CONTACT}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  endif()
  # The shortcut's working folder is the output folder when it is made: the
  # program's own.
  set(CPACK_NSIS_CREATE_ICONS_EXTRA "  SetOutPath \"$INSTDIR\"
  CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\${display_name}.lnk\" \"$INSTDIR\\opengl_gdiplus.exe\"")
  # Run after the install's own key is gone: the vendor's key, which held it,
  # goes too when nothing else is in it.
  set(CPACK_NSIS_DELETE_ICONS_EXTRA "  Delete \"$SMPROGRAMS\\$MUI_TEMP\\${display_name}.lnk\"
  DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"")
else()
  set(CPACK_GENERATOR DEB)
  # Debian's package names hold no "_".
  set(CPACK_DEBIAN_PACKAGE_NAME opengl-gdiplus)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The install runs with DESTDIR and the real prefix, so that the desktop
  # entry and the manual page name /usr, not CPack's staging folder.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # A cross build's architecture is the target's, not this machine's (arm64
  # from the linux-arm64 preset).
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies are those of the linked libraries (dpkg-shlibdeps), and
  # the OpenGL libraries SDL loads at run time, which it cannot see: GLX's
  # (libgl1, with Mesa's driver) and EGL's for Wayland (libegl1).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, libegl1, libdecor-0-plugin-1-cairo") # libdecor's: title bars on GNOME
  # And the decoder libraries the program opens when a picture needs them
  # (cmake/decoder_libraries.cmake), as their packages' shlibs files state
  # the dependency for their SONAME: "libtiff6 (>= 4.5.0)".
  get_property(decoder_files GLOBAL PROPERTY DECODER_LIBRARY_FILES)
  find_program(DPKG_QUERY dpkg-query)
  foreach(file ${decoder_files})
    set(owner "")
    if(DPKG_QUERY)
      execute_process(COMMAND ${DPKG_QUERY} -S "${file}" OUTPUT_VARIABLE owner ERROR_QUIET)
    endif()
    string(REGEX REPLACE ":.*" "" package "${owner}")
    string(REGEX MATCH "^[^:]+:[^:]+" qualified "${owner}")
    if(NOT package)
      message(STATUS "Package: no Debian package holds ${file}; the .deb does not depend on it")
      continue()
    endif()
    execute_process(COMMAND ${DPKG_QUERY} --control-show "${qualified}" shlibs OUTPUT_VARIABLE shlibs ERROR_QUIET)
    get_filename_component(name "${file}" NAME)
    string(REGEX MATCH "^(lib[^.]+)\\.so\\.([0-9]+)" soname "${name}")
    set(dependency "${package}")
    if(shlibs MATCHES "(^|\n)${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ([^\n]+)")
      set(dependency "${CMAKE_MATCH_2}")
    endif()
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${dependency}")
  endforeach()
  # zenity shows the "Error" box on Wayland without X.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS zenity)
  # The summary above is its first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "It opens one window, decodes opengl_logo.png from the current directory
and draws it at its natural size, centred on white, while the window has
the focus. Alt+Enter switches between the window and full screen, Escape
ends it. Written against the Windows API and run here over SDL2, Mesa and
the usual image decoders (PNG, JPEG, BMP, GIF, TIFF, ICO), on X11 or
Wayland. The package's desktop entry starts it on the picture that comes
with it.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()

include(CPack)
