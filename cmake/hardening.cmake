# The toolchain's hardening, as Debian builds its programs: the flags
# dpkg-buildflags gives for hardening=+all (stack protector, format checks,
# fortified libc calls, read-only relocations bound at start, PIE), plus stack
# clash protection and control-flow protection, which GCC 12 and clang 14 have
# on x86-64 but dpkg 1.21 does not add yet. The optimisation and debug flags
# dpkg-buildflags gives are the build type's business and are left out.
#
# Every tree gets it, so the tests run what ships. Fortified calls need an
# optimising compile: the trees built without optimisation (the Debug build
# type, the sanitizer tree among them) and the sanitizer and fuzz trees, whose
# AddressSanitizer checks the plain libc calls and not their fortified forms,
# leave _FORTIFY_SOURCE out. Only the shipped code (the core, the platform
# layer, the app) is fortified: the test programs build their own files
# without optimisation, where the fortified headers would only warn.
#
# Sets MORQUEL_FORTIFY to the definitions for morquel_fortify(target).
option(MORQUEL_HARDEN "Build with Debian's hardening flags" ON)
set(MORQUEL_FORTIFY "")

function(morquel_fortify)
  foreach(target IN LISTS ARGN)
    target_compile_definitions(${target} PRIVATE ${MORQUEL_FORTIFY})
  endforeach()
endfunction()

if(NOT MORQUEL_HARDEN)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags ontbreekt (dpkg-dev): draai eerst ./scripts/install-deps.sh, "
                      "of configureer zonder hardening met -DMORQUEL_HARDEN=OFF")
endif()
# Only the maintainer's choice counts: a builder's own DEB_*FLAGS_* or
# buildflags.conf could still add to it, as on any Debian build.
function(morquel_buildflags name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${name}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} faalde")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O)|^-f(file|debug|macro)-prefix-map=")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
morquel_buildflags(CPPFLAGS cppflags)
morquel_buildflags(CFLAGS cflags)
morquel_buildflags(CXXFLAGS cxxflags)
morquel_buildflags(LDFLAGS ldflags)

set(fortify ${cppflags})
list(FILTER fortify INCLUDE REGEX "^-D_FORTIFY_SOURCE")
list(FILTER cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
foreach(extra -fstack-clash-protection -fcf-protection)
  foreach(list cflags cxxflags)
    if(NOT extra IN_LIST ${list})
      list(APPEND ${list} ${extra})
    endif()
  endforeach()
endforeach()

add_compile_options(${cppflags} "$<$<COMPILE_LANGUAGE:C>:${cflags}>" "$<$<COMPILE_LANGUAGE:CXX>:${cxxflags}>")
add_link_options(${ldflags})
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(optimising "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
if(optimising MATCHES "(^| )-O([1-3sgz]|fast)( |$)" AND NOT MORQUEL_SANITIZE AND NOT MORQUEL_FUZZ)
  string(REPLACE "-D" "" fortify "${fortify}")
  set(MORQUEL_FORTIFY ${fortify})
endif()
message(STATUS "Hardening: ${cppflags} ${cxxflags} ${ldflags} PIE; fortify: ${MORQUEL_FORTIFY}")
