# velto_embed_scripts(TARGET NAMESPACE ns SCRIPTS name file.js [name file.js]...)
# Compiles each page script into TARGET as `std::string_view ns::name()` (tools/embed_assets), and
# records the file in the global property VELTO_PAGE_SCRIPTS, from which the tests syntax-check
# every script that any page receives.
function(velto_embed_scripts target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "SCRIPTS" ${ARGN})
  list(LENGTH ARG_SCRIPTS count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd OR NOT ARG_NAMESPACE)
    message(FATAL_ERROR "velto_embed_scripts(${target} NAMESPACE ns SCRIPTS name file ...)")
  endif()
  set(args)
  set(files)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_SCRIPTS ${i} name)
    list(GET ARG_SCRIPTS ${j} file)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND args --script ${name}=${file})
    list(APPEND files ${file})
    set_property(GLOBAL APPEND PROPERTY VELTO_PAGE_SCRIPTS ${file})
  endforeach()
  set(output ${PROJECT_BINARY_DIR}/generated/scripts/${target}_scripts.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND embed_assets ${args} --namespace ${ARG_NAMESPACE} --output ${output}
    DEPENDS embed_assets ${files}
    COMMENT "Embedding the page scripts of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
