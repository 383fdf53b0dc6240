# Build speed: precompiled headers, unity builds, debug info and the linker. Included by the top
# CMakeLists.txt.
#   kestrova_precompile(<target> SDK|QT)   headers parsed once per kind: the standard library and
#                                          the base library's value classes (SDK), plus Qt (QT); the
#                                          first target of a kind compiles them, the others reuse it
#   kestrova_unity(<target> [EXCLUDE <source>...])
#       compiles the target's sources in batches (new files join them). Two files of a batch that
#       define the same file-local helper (anonymous namespace or static) fail to compile with
#       "redefinition"; the ctest test unity_check (tools/check_unity.py) also names pairs that sit in
#       different batches today or differ only in their overloads. One file of such a pair goes in
#       the EXCLUDE list (compiled on its own), or its helper gets a distinct name.
#   kestrova_add_resources(<target> <qrc>...)   Qt resource files, compiled without the precompiled
#                                               header and outside the unity batches
# The tests share one precompiled header per kind (tests/CMakeLists.txt).
option(KESTROVA_PCH "Precompiled headers for the Qt- and SDK-heavy targets" ON)
option(KESTROVA_UNITY "Unity builds of the libraries (with KESTROVA_PCH only)" ON)
set(KESTROVA_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
option(KESTROVA_FULL_DEBUG_INFO "Full debug info (-g) in RelWithDebInfo builds, else line tables (-g1)" OFF)

# Line tables name file and line in backtraces, sanitizer reports and profiles; the full debug info a
# debugger shows variables with makes every compile about a third slower.
# The sanitizer builds take line tables in Debug too: their reports need no more, and the full debug
# info of every test executable would fill gigabytes of disk.
if(NOT KESTROVA_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
  if(KESTROVA_SANITIZE OR KESTROVA_TSAN)
    add_compile_options($<$<CONFIG:Debug>:-g1>)
  endif()
endif()

# lld links the large test executables several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KESTROVA_HAVE_LLD)
if(KESTROVA_HAVE_LLD AND NOT KESTROVA_FUZZ)
  add_link_options(-fuse-ld=lld)
endif()

set(KESTROVA_PCH_STD <algorithm> <atomic> <cstdint> <cstring> <functional> <map> <memory> <mutex>
  <string> <utility> <vector>)
set(KESTROVA_PCH_SDK ${KESTROVA_PCH_STD} <opcua_builtintypes.h> <uabase/uastring.h> <uabase/uanodeid.h>
  <uabase/uavariant.h> <uabase/uadatavalue.h>)
set(KESTROVA_PCH_QT <QObject> <QString> <QStringList> <QVariant> <QList> <QMap> <QHash> <QVector>
  <QByteArray> <QDateTime> <QTimer> <QThread> <QMutex> <QSettings> <QDir> <QFile>)
set(KESTROVA_PCH_WIDGETS ${KESTROVA_PCH_QT} <QWidget> <QDialog> <QLabel> <QLineEdit> <QPushButton>
  <QComboBox> <QCheckBox> <QTreeView> <QTableView> <QHeaderView> <QLayout> <QBoxLayout> <QFormLayout>
  <QMessageBox> <QAbstractItemModel> <QStandardItemModel> <QAction> <QMenu> <QIcon>)

# The first target of a kind compiles the header; every later target of that kind reuses it (its
# compile flags must fit: a header that does not fit is a -Winvalid-pch warning).
function(kestrova_precompile target kind)
  if(NOT KESTROVA_PCH)
    return()
  endif()
  get_property(host GLOBAL PROPERTY KESTROVA_PCH_HOST_${kind})
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
    return()
  endif()
  set_property(GLOBAL PROPERTY KESTROVA_PCH_HOST_${kind} ${target})
  if(kind STREQUAL "QT")
    # The Qt meta type declarations of the value classes come first in every file, so that no file
    # of a unity batch uses one of these types in a QVariant or a signal before it is declared.
    target_precompile_headers(${target} PRIVATE ${KESTROVA_PCH_SDK} ${KESTROVA_PCH_WIDGETS}
      <uawidgets/qzenmetatypes.h>)
  else()
    target_precompile_headers(${target} PRIVATE ${KESTROVA_PCH_SDK})
  endif()
endfunction()

function(kestrova_unity target)
  cmake_parse_arguments(U "" "" "EXCLUDE" ${ARGN})
  # The batches rely on the precompiled header's order (the meta type declarations first).
  if(NOT KESTROVA_UNITY OR NOT KESTROVA_PCH)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTROVA_UNITY_BATCH})
  set(excluded "")
  foreach(source ${U_EXCLUDE})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "kestrova_unity(${target}): no source ${path} to exclude")
    endif()
    string(APPEND excluded "exclude ${path}\n")
  endforeach()
  if(U_EXCLUDE)
    set_source_files_properties(${U_EXCLUDE} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # The listing that tools/check_unity.py reads (ctest test unity_check): every source of the
  # target, also those added after this call.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/unity/${target}.txt CONTENT
    "${target}\ndir ${CMAKE_CURRENT_SOURCE_DIR}\n${excluded}source $<JOIN:$<TARGET_PROPERTY:${target},SOURCES>,\nsource >\n")
endfunction()

# rcc's sources are byte arrays: loading the precompiled header would cost many times their compile.
function(kestrova_add_resources target)
  if(NOT ARGN)
    return()
  endif()
  qt5_add_resources(sources ${ARGN})
  set_source_files_properties(${sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${sources})
endfunction()
