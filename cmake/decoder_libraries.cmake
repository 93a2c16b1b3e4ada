# The decoder libraries the GDI+ layer opens when a picture of their kind is
# first decoded (platform/linux/gdiplus/libraries.h): libjpeg, giflib and
# libtiff, each by its SONAME, read here from the library the build found
# (find_package(JPEG), GIF, TIFF), so that a cross build names its own.
#
#   decoder_library_definitions(TARGET)   GDIPLUS_JPEG_LIBRARY="libjpeg.so.62", ...
#   global property DECODER_LIBRARY_FILES the libraries' files, for the package's dependencies

function(decoder_library_soname variable library)
  get_filename_component(resolved "${library}" REALPATH)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${resolved}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed OR NOT dump MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "no SONAME in ${library} (read with ${CMAKE_OBJDUMP} -p)")
  endif()
  set(${variable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

set_property(GLOBAL PROPERTY DECODER_LIBRARY_FILES "")
foreach(kind JPEG GIF TIFF)
  set(file "")
  foreach(candidate ${kind}_LIBRARY_RELEASE ${kind}_LIBRARY)
    if(NOT file AND ${candidate})
      set(file "${${candidate}}")
    endif()
  endforeach()
  if(NOT file)
    message(FATAL_ERROR "the ${kind} library was not found")
  endif()
  decoder_library_soname(soname "${file}")
  set_property(GLOBAL PROPERTY DECODER_${kind}_SONAME "${soname}")
  get_filename_component(resolved "${file}" REALPATH)
  set_property(GLOBAL APPEND PROPERTY DECODER_LIBRARY_FILES "${resolved}")
endforeach()

# Also sets DECODER_JPEG_SONAME, DECODER_GIF_SONAME and DECODER_TIFF_SONAME in
# the caller's scope.
function(decoder_library_definitions target)
  foreach(kind JPEG GIF TIFF)
    get_property(soname GLOBAL PROPERTY DECODER_${kind}_SONAME)
    if(NOT soname)
      message(FATAL_ERROR "cmake/decoder_libraries.cmake is not included")
    endif()
    target_compile_definitions(${target} PRIVATE GDIPLUS_${kind}_LIBRARY="${soname}")
    set(DECODER_${kind}_SONAME "${soname}" PARENT_SCOPE)
  endforeach()
endfunction()
