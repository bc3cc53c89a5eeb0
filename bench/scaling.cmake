# Cost per attribute, codec entry and stream at n, 4n and 16n items (see
# scaling_bench.cpp): shows that a parse costs time linear in its header.
#   cmake -DQELASF_BUILD_BENCH=ON ...; bench/scaling_bench [n]
add_executable(scaling_bench ${CMAKE_CURRENT_LIST_DIR}/scaling_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/asf_writer.cpp)
target_include_directories(scaling_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(scaling_bench PRIVATE _GNU_SOURCE)
target_link_libraries(scaling_bench PRIVATE qelasf qelasf_host ${CMAKE_DL_LIBS})
# The library binds fopen64 to the bench's own.
set_target_properties(scaling_bench PROPERTIES ENABLE_EXPORTS ON)
