# The client service API, generated from the schema's request/response pairs.
# Included by stack/CMakeLists.txt after the generated types.
set(_clientapi_generator ${CMAKE_SOURCE_DIR}/tools/gen_clientapi.py)
add_custom_command(
  OUTPUT ${STACK_GEN_DIR}/opcua_clientapi.h ${STACK_GEN_DIR}/opcua_clientapi.c
  COMMAND Python3::Interpreter ${_clientapi_generator} ${KESTROVA_SCHEMA_DIR}/Opc.Ua.Types.bsd ${STACK_GEN_DIR}
  DEPENDS ${_clientapi_generator} ${KESTROVA_SCHEMA_DIR}/Opc.Ua.Types.bsd
  COMMENT "Generating the client service API"
  VERBATIM)
list(APPEND STACK_GENERATED_SOURCES ${STACK_GEN_DIR}/opcua_clientapi.c)
list(APPEND STACK_GENERATED_HEADERS ${STACK_GEN_DIR}/opcua_clientapi.h)
