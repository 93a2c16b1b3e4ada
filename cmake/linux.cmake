# Linux: the program over our own layer (platform/linux), and the tests.
enable_testing()


# The recording fake that stands in for every platform call in unit tests.
add_library(fake_platform STATIC platform/fake/fake.cpp platform/fake/fake_gdiplus.cpp platform/fake/fake_gl.cpp)
target_link_libraries(fake_platform PUBLIC program)

foreach(part platform/linux/gdiplus platform/linux tests/unit tests/render tests/decode tests/fuzz tests/e2e tests/reliability tests/wine bench)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${part}/CMakeLists.txt)
    add_subdirectory(${part})
  endif()
endforeach()
