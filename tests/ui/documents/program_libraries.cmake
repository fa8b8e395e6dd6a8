# cmake -DPROGRAM=path -P program_libraries.cmake: fails when the program loads, at start, a library
# that only showing or printing documents needs.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
foreach(library Qt6Pdf Qt6PdfWidgets Qt6PrintSupport tolvar_documents_view)
  if(libraries MATCHES "lib${library}\\.so")
    message(FATAL_ERROR "${PROGRAM} loads lib${library} at start:\n${libraries}")
  endif()
endforeach()
