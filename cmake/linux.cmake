# Linux: the program over our own layer (platform/linux), and the tests.
enable_testing()

# A cross build's tests run its own programs under the emulator (qemu-user
# for linux-arm64); this machine's Python, which runs the scripts and the
# harnesses, runs as it is.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set_target_properties(Python3::Interpreter PROPERTIES CROSSCOMPILING_EMULATOR "")
endif()


# The recording fake that stands in for every platform call in unit tests.
add_library(fake_platform STATIC platform/fake/fake.cpp platform/fake/fake_gdiplus.cpp platform/fake/fake_gl.cpp)
target_link_libraries(fake_platform PUBLIC program)

foreach(part
        platform/linux/gdiplus
        platform/linux
        tests/pictures
        tests/unit
        tests/render
        tests/decode
        tests/fuzz
        tests/e2e
        tests/reliability
        tests/processes
        tests/wine
        tests/differential
        bench
        packaging)
  # A cross build (linux-arm64) runs its tests under its emulator; the suites
  # that start the program their own way (under valgrind, under a subreaper)
  # or test the Windows .exe files are the native build's.
  if(CMAKE_CROSSCOMPILING AND part MATCHES "^tests/(reliability|processes|wine|differential)$")
    continue()
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${part}/CMakeLists.txt)
    add_subdirectory(${part})
  endif()
endforeach()

# One code style: the sources must be as clang-format (.clang-format) writes them.
find_program(CLANG_FORMAT clang-format)
if(CLANG_FORMAT AND NOT ENABLE_SANITIZERS)
  file(GLOB_RECURSE formatted_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h ${PROJECT_SOURCE_DIR}/graphics/*.cpp
       ${PROJECT_SOURCE_DIR}/graphics/*.h ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/platform/*.h
       ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/bench/*.cpp
       ${PROJECT_SOURCE_DIR}/bench/*.h ${PROJECT_SOURCE_DIR}/packaging/*.cpp)
  add_test(NAME format COMMAND ${CLANG_FORMAT} --dry-run --Werror ${formatted_sources})
elseif(NOT CLANG_FORMAT)
  message(STATUS "Format check: off, clang-format is not installed (bash scripts/setup.sh test)")
endif()
