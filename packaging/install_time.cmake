# Run by `cmake --install` (packaging/CMakeLists.txt): writes the desktop entry
# and the manual page for the prefix of this installation, known only now
# (cmake --install --prefix P, or CPack's /usr), and installs them. Expects
# source_dir, work_dir, gzip, version, date, and bindir, datadir and mandir
# (GNUInstallDirs' values: relative to the prefix, or absolute).
foreach(dir bindir datadir mandir)
  if(IS_ABSOLUTE "${${dir}}")
    set(full_${dir} "${${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
# The program reads its picture from the current folder: the entry starts it
# in the picture's.
set(PICTUREDIR "${full_datadir}/opengl_gdiplus")
# The entry's values as the desktop entry format writes them: Exec's program
# quoted where its path holds a reserved character (\, ", ` and $ escaped
# inside), % doubled; then, as in every string value, \ doubled.
set(EXEC "${full_bindir}/opengl_gdiplus")
if(EXEC MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
  foreach(reserved "\\" "\"" "`" "$")
    string(REPLACE "${reserved}" "\\${reserved}" EXEC "${EXEC}")
  endforeach()
  set(EXEC "\"${EXEC}\"")
endif()
string(REPLACE "%" "%%" EXEC "${EXEC}")
string(REPLACE "\\" "\\\\" EXEC "${EXEC}")
string(REPLACE "\\" "\\\\" ENTRY_PATH "${PICTUREDIR}")
set(PROJECT_VERSION "${version}")
set(PACKAGE_DATE "${date}")

# Written in a folder of this install's own, so that an install as another
# user (sudo) leaves nothing in the build's folder that a later one cannot
# overwrite.
string(RANDOM LENGTH 12 tag)
set(stage "${work_dir}/install-${tag}")
configure_file("${source_dir}/opengl_gdiplus.desktop.in" "${stage}/opengl_gdiplus.desktop" @ONLY)
file(INSTALL DESTINATION "${full_datadir}/applications" TYPE FILE FILES "${stage}/opengl_gdiplus.desktop")

# Compressed as Debian keeps manual pages: gzip -9, no name or time stamp inside.
configure_file("${source_dir}/opengl_gdiplus.1.in" "${stage}/opengl_gdiplus.1" @ONLY)
execute_process(COMMAND "${gzip}" -9nf "${stage}/opengl_gdiplus.1" COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL DESTINATION "${full_mandir}/man1" TYPE FILE FILES "${stage}/opengl_gdiplus.1.gz")
file(REMOVE_RECURSE "${stage}")
