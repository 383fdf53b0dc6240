# Standard namespace-0 node ids, enumerations and structures, generated from the schema.
# Included by stack/CMakeLists.txt; adds to STACK_GENERATED_SOURCES / STACK_GENERATED_HEADERS.

set(STACK_TYPES_SOURCE_COUNT 8) # structure sources, compiled in parallel

set(_types_generator ${CMAKE_SOURCE_DIR}/tools/gen_types.py)
set(_types_schema ${KESTROVA_SCHEMA_DIR}/Opc.Ua.Types.bsd)
set(_types_nodeids ${KESTROVA_SCHEMA_DIR}/NodeIds.csv)

set(_types_headers
  ${STACK_GEN_DIR}/opcua_identifiers.h
  ${STACK_GEN_DIR}/opcua_types.h
  ${STACK_GEN_DIR}/opcua_types_internal.h
  ${STACK_GEN_DIR}/opcua_types_meta.h)
set(_types_sources
  ${STACK_GEN_DIR}/opcua_types_common.c
  ${STACK_GEN_DIR}/opcua_types_meta.c)
foreach(_i RANGE 1 ${STACK_TYPES_SOURCE_COUNT})
  list(APPEND _types_sources ${STACK_GEN_DIR}/opcua_types_${_i}.c)
endforeach()

add_custom_command(
  OUTPUT ${_types_headers} ${_types_sources}
  COMMAND Python3::Interpreter ${_types_generator} ${_types_schema} ${_types_nodeids}
          ${STACK_GEN_DIR} ${STACK_TYPES_SOURCE_COUNT}
  DEPENDS ${_types_generator} ${_types_schema} ${_types_nodeids}
  COMMENT "Generating standard types"
  VERBATIM)

list(APPEND STACK_GENERATED_SOURCES ${_types_sources})
list(APPEND STACK_GENERATED_HEADERS ${_types_headers})
