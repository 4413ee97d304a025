# The Windows half, cross-built with mingw-w64 and run under Wine (tests/win32/run), as
# tests labelled "win32" — registered only where both are installed. The cross build and
# its Wine prefix live beside this build tree, in "<build tree>-win32".
find_program(TARVELIN_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(TARVELIN_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TARVELIN_MINGW_CXX AND TARVELIN_WINE)
  set(win32_runner "${CMAKE_CURRENT_LIST_DIR}/../../tests/win32/run")
  set(win32_dir "${CMAKE_BINARY_DIR}-win32")
  add_test(NAME win32.build COMMAND "${win32_runner}" --build-dir "${win32_dir}" build)
  set_tests_properties(win32.build PROPERTIES LABELS win32 TIMEOUT 900 FIXTURES_SETUP win32_cross)
  foreach(step unit resources)
    add_test(NAME win32.${step} COMMAND "${win32_runner}" --build-dir "${win32_dir}" ${step})
    set_tests_properties(win32.${step} PROPERTIES LABELS win32 TIMEOUT 300 FIXTURES_REQUIRED win32_cross)
  endforeach()
endif()
