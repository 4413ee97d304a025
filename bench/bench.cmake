# Benchmark programs, built only for tools/bench (never by the tests):
#   tarvelin_bench_bare_window  one GTK window with one WebKitGTK view and a ticking page
#   tarvelin_bench_find_asset   time of one find_asset call for the application script
#   tarvelin_bench_screen_strip screens of the display every few milliseconds, with their lightest pixel
option(TARVELIN_BUILD_BENCH "Build the benchmark programs that tools/bench runs" OFF)
if(NOT TARVELIN_BUILD_BENCH)
  return()
endif()

find_package(benchmark REQUIRED)

add_executable(tarvelin_bench_bare_window bench/bare-window/bare_window.cpp)
target_link_libraries(tarvelin_bench_bare_window PRIVATE PkgConfig::GTK)

add_executable(tarvelin_bench_find_asset bench/find-asset/find_asset_bench.cpp)
target_link_libraries(tarvelin_bench_find_asset PRIVATE tarvelin_core benchmark::benchmark)

add_executable(tarvelin_bench_screen_strip bench/screen-strip/screen_strip.cpp)
target_link_libraries(tarvelin_bench_screen_strip PRIVATE PkgConfig::X11 Xext)
