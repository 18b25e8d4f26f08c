# Run by cpack on its staging folder (CPACK_PRE_BUILD_SCRIPTS), after its
# own strip: the sections dh_strip removes as well, .comment and .note.
file(GLOB binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
foreach(binary ${binaries})
  execute_process(COMMAND ${CPACK_TAVRO_OBJCOPY} --remove-section=.comment --remove-section=.note ${binary}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy failed on ${binary}")
  endif()
endforeach()
