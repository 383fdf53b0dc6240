# The builders of the standard data type definitions, generated from the standard's nodeset.
# Included by uabase/CMakeLists.txt after the uabase target exists.
set(_stddict_generator ${CMAKE_SOURCE_DIR}/tools/gen_standard_dictionary.py)
set(_stddict_nodeset ${KESTROVA_SCHEMA_DIR}/Opc.Ua.NodeSet2.xml)
set(_stddict_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(_stddict_outputs ${_stddict_dir}/uastandarddictionary_builders.h ${_stddict_dir}/uastandarddictionary_tables.cpp)

add_custom_command(
  OUTPUT ${_stddict_outputs}
  COMMAND Python3::Interpreter ${_stddict_generator} ${_stddict_nodeset} ${_stddict_dir}
  DEPENDS ${_stddict_generator} ${_stddict_nodeset}
  COMMENT "Generating the standard data type definitions"
  VERBATIM)

target_sources(uabase PRIVATE ${_stddict_outputs})
target_include_directories(uabase PRIVATE ${_stddict_dir})
