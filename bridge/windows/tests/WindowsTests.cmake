# Tests of the Windows build: the export and import tables of the three DLLs (read with the cross objdump),
# the Windows seams under wine, and the wine road tests against the Linux push-server simulator and the
# loopback HTTP fake. The driver is wintests.py; it needs the Linux build's simulator (TARSEL_PUSHSIM or
# build/bridge/pushsim) and the kit's Python (TARSEL_PYTHON, default .venv/bin/python).
enable_testing()
set(TARSEL_PYTHON ${KIT_ROOT}/.venv/bin/python CACHE FILEPATH "Python that runs the Windows test driver")
set(WINE_PREFIX ${CMAKE_BINARY_DIR}/../wine-prefix CACHE PATH "The wine prefix of the tests")
set(WINTESTS ${TARSEL_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/wintests.py --build ${CMAKE_BINARY_DIR}
             --objdump ${CMAKE_OBJDUMP} --prefix ${WINE_PREFIX})

foreach(t exports imports)
  add_test(NAME windows_${t} COMMAND ${WINTESTS} ${t})
endforeach()
foreach(t seams road no_component two_logs cross slow_server)
  add_test(NAME wine_${t} COMMAND ${WINTESTS} ${t})
  set_tests_properties(wine_${t} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endforeach()
