# Run by the links_no_toolkit tests (velto_links_no_toolkit in velto.cmake):
#   cmake -DBINARY=file -DREADELF=readelf -DFORBIDDEN=regex -P check_links_no_toolkit.cmake
# Fails when the executable needs a shared library whose name matches FORBIDDEN.
execute_process(COMMAND ${READELF} -d ${BINARY}
  OUTPUT_VARIABLE dynamic ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the dynamic section of ${BINARY}: ${problem}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
if(NOT entries)
  message(FATAL_ERROR "${BINARY} names no shared library at all; is it the executable?")
endif()
set(forbidden_found "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" library "${entry}")
  if(library MATCHES "${FORBIDDEN}")
    list(APPEND forbidden_found ${library})
  endif()
endforeach()
if(forbidden_found)
  list(JOIN forbidden_found ", " listed)
  message(FATAL_ERROR "${BINARY} needs ${listed}")
endif()
