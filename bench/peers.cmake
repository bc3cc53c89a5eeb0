# libqelasf against TagLib, FFmpeg's libavformat, MediaInfoLib and mutagen
# (bench/run-peers.sh installs them and runs everything). Each peer's row is
# built only when its library is found; qelasf and the floor always are.
#
#   qelasf-peers-bench         the side-by-side timing program
#   qelasf-bench-probe         qelasf alone with counting host services and a
#                              counting malloc, for allocations and peak heap
#   qelasf-bench-probe-plain   qelasf alone with the default host library,
#                              run under strace and callgrind

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QELASF_BENCH_TAGLIB QUIET IMPORTED_TARGET taglib)
  pkg_check_modules(QELASF_BENCH_AVFORMAT QUIET IMPORTED_TARGET libavformat libavutil)
  # Not an imported target: libmediainfo.pc names include folders (glib's)
  # that need not exist, which an imported target refuses.
  pkg_check_modules(QELASF_BENCH_MEDIAINFO QUIET libmediainfo)
endif()
include(CheckIncludeFileCXX)
check_include_file_cxx(valgrind/callgrind.h QELASF_BENCH_HAVE_CALLGRIND_H)

add_library(qelasf_bench_common STATIC ${CMAKE_CURRENT_LIST_DIR}/bench_common.cpp)
target_compile_options(qelasf_bench_common PRIVATE ${QELASF_WARNINGS})
target_include_directories(qelasf_bench_common PUBLIC ${CMAKE_CURRENT_LIST_DIR})

get_filename_component(QELASF_BENCH_CORPUS ${PROJECT_SOURCE_DIR}/../shared/corpus ABSOLUTE)

# ---- probes -------------------------------------------------------------------
add_executable(qelasf-bench-probe ${CMAKE_CURRENT_LIST_DIR}/probe.cpp $<TARGET_OBJECTS:qelasf_utf16>)
target_include_directories(qelasf-bench-probe PRIVATE ${PROJECT_SOURCE_DIR}/host)
target_link_libraries(qelasf-bench-probe PRIVATE qelasf qelasf_bench_common)
# The library binds its host services to the ones this program exports.
set_target_properties(qelasf-bench-probe PROPERTIES ENABLE_EXPORTS ON)
target_compile_options(qelasf-bench-probe PRIVATE ${QELASF_WARNINGS})

add_executable(qelasf-bench-probe-plain ${CMAKE_CURRENT_LIST_DIR}/probe.cpp)
target_compile_definitions(qelasf-bench-probe-plain PRIVATE QELASF_BENCH_PLAIN_HOST)
target_link_libraries(qelasf-bench-probe-plain PRIVATE qelasf qelasf_host qelasf_bench_common)
target_compile_options(qelasf-bench-probe-plain PRIVATE ${QELASF_WARNINGS})

if(QELASF_BENCH_HAVE_CALLGRIND_H)
  target_compile_definitions(qelasf-bench-probe PRIVATE QELASF_BENCH_HAVE_CALLGRIND)
  target_compile_definitions(qelasf-bench-probe-plain PRIVATE QELASF_BENCH_HAVE_CALLGRIND)
endif()

# ---- the side-by-side program ----------------------------------------------------
add_executable(qelasf-peers-bench ${CMAKE_CURRENT_LIST_DIR}/peers_bench.cpp)
target_link_libraries(qelasf-peers-bench PRIVATE qelasf qelasf_host qelasf_bench_common)
target_compile_options(qelasf-peers-bench PRIVATE ${QELASF_WARNINGS})
target_compile_definitions(qelasf-peers-bench PRIVATE
  QELASF_BENCH_DEFAULT_CORPUS="${QELASF_BENCH_CORPUS}"
  QELASF_BENCH_PROBE="$<TARGET_FILE:qelasf-bench-probe>"
  QELASF_BENCH_PROBE_PLAIN="$<TARGET_FILE:qelasf-bench-probe-plain>"
  QELASF_BENCH_MUTAGEN_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/mutagen_row.py")
add_dependencies(qelasf-peers-bench qelasf-bench-probe qelasf-bench-probe-plain)

set(QELASF_BENCH_PEERS "")
if(QELASF_BENCH_TAGLIB_FOUND)
  target_link_libraries(qelasf-peers-bench PRIVATE PkgConfig::QELASF_BENCH_TAGLIB)
  target_compile_definitions(qelasf-peers-bench PRIVATE QELASF_BENCH_HAVE_TAGLIB)
  list(APPEND QELASF_BENCH_PEERS TagLib)
endif()
if(QELASF_BENCH_AVFORMAT_FOUND)
  target_link_libraries(qelasf-peers-bench PRIVATE PkgConfig::QELASF_BENCH_AVFORMAT)
  target_compile_definitions(qelasf-peers-bench PRIVATE QELASF_BENCH_HAVE_AVFORMAT)
  list(APPEND QELASF_BENCH_PEERS libavformat)
endif()
if(QELASF_BENCH_MEDIAINFO_FOUND)
  set(QELASF_BENCH_MEDIAINFO_DIRS "")
  foreach(dir ${QELASF_BENCH_MEDIAINFO_INCLUDE_DIRS})
    if(EXISTS ${dir})
      list(APPEND QELASF_BENCH_MEDIAINFO_DIRS ${dir})
    endif()
  endforeach()
  target_include_directories(qelasf-peers-bench SYSTEM PRIVATE ${QELASF_BENCH_MEDIAINFO_DIRS})
  target_compile_options(qelasf-peers-bench PRIVATE ${QELASF_BENCH_MEDIAINFO_CFLAGS_OTHER})
  target_link_directories(qelasf-peers-bench PRIVATE ${QELASF_BENCH_MEDIAINFO_LIBRARY_DIRS})
  target_link_libraries(qelasf-peers-bench PRIVATE ${QELASF_BENCH_MEDIAINFO_LIBRARIES})
  target_compile_definitions(qelasf-peers-bench PRIVATE QELASF_BENCH_HAVE_MEDIAINFO)
  list(APPEND QELASF_BENCH_PEERS MediaInfoLib)
endif()
message(STATUS "qelasf-peers-bench rows beside qelasf and the floor: ${QELASF_BENCH_PEERS}")
