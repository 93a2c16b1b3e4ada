# Debian's hardening flags, as `DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags` gives them on Debian 12, for every target of a Linux build:
#   position-independent executables (-fPIE, -pie),
#   -Wl,-z,relro -Wl,-z,now (relocations read-only after start, bound at once),
#   -D_FORTIFY_SOURCE=2 (glibc's checked string and memory calls),
#   -fstack-protector-strong, and -Wformat -Werror=format-security;
# with the two that Debian 13's dpkg-buildflags adds and hardening-check
# looks for: -fstack-clash-protection and the processor's control-flow
# protection (-fcf-protection on x86, -mbranch-protection=standard on arm64).
# On in the presets (the .deb is made from the linux preset's build); off by
# default in a plain build, whose flags are its builder's.
# _FORTIFY_SOURCE needs the optimiser, and the sanitizers check the same calls
# themselves: it is left out of unoptimised and sanitized builds.
option(HARDENING "Build with Debian's hardening flags (PIE, -z relro -z now, _FORTIFY_SOURCE=2, the stack protector)"
       OFF)
if(NOT HARDENING OR WIN32)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE pie_message LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "HARDENING: the linker cannot make position-independent executables: ${pie_message}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
include(CheckCXXCompilerFlag)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  set(control_flow -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(control_flow -mbranch-protection=standard)
endif()
if(control_flow)
  check_cxx_compiler_flag(${control_flow} HARDENING_CONTROL_FLOW)
  if(HARDENING_CONTROL_FLOW)
    add_compile_options(${control_flow})
  endif()
endif()
if(NOT ENABLE_SANITIZERS)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
