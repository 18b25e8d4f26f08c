# Debian's hardening flags, from dpkg-buildflags with every feature on:
# fortified functions, the stack protector, read-only relocations and
# binding at load time (relro, bindnow). The optimisation and debug flags
# stay the build type's. Fortify needs optimisation (glibc warns without it)
# and is left out of the sanitizer builds, whose checks it would stand in
# for.
option(TAVRO_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
find_program(TAVRO_DPKG_BUILDFLAGS dpkg-buildflags)
if(TAVRO_HARDENING AND TAVRO_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${TAVRO_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O[0-9sgz]*|g[0-9]*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      if(TAVRO_SANITIZE)
        list(FILTER flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
      else()
        list(TRANSFORM flags REPLACE "^(-D_FORTIFY_SOURCE=.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
      endif()
      add_compile_options(${flags})
    endif()
  endforeach()
endif()
