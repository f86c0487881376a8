# The Windows test programs. Each carries a manifest that makes UTF-8 its ANSI code page, as the
# 8-bit text of the Linux tests is. Cross-built, they run under Wine: each run of ctest makes a
# new Wine prefix and starts its server and system processes first (so that none of them holds
# a test's output), stages the stand-ins in that prefix's program-files folder, and at the end
# stops the server and removes the prefix.
set(KRV_TEST_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/support/utf8_code_page.manifest)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/support/test_program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/test_program.rc @ONLY)
set(KRV_TEST_PROGRAM_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/test_program.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/test_program.rc APPEND PROPERTY OBJECT_DEPENDS ${KRV_TEST_MANIFEST})

# Nothing of the Linux environment applies (the program-files folder is the system's); Wine's
# own messages stay out of the tests' output.
set(KRV_TEST_ENVIRONMENT "WINEDEBUG=-all")
set(KRV_TEST_FIXTURES "")

if(CMAKE_CROSSCOMPILING)
  set(wine_tool ${PROJECT_SOURCE_DIR}/tools/wine.sh)
  add_test(NAME WineSessionStart COMMAND ${wine_tool} start ${KRV_WINE_PREFIX})
  add_test(NAME WineStageStandIns COMMAND krv_stage_standins)
  add_test(NAME WineSessionStop COMMAND ${wine_tool} stop ${KRV_WINE_PREFIX})
  set_tests_properties(WineSessionStart PROPERTIES FIXTURES_SETUP krv_wine_session TIMEOUT 120)
  set_tests_properties(WineStageStandIns PROPERTIES FIXTURES_SETUP krv_wine_standins FIXTURES_REQUIRED krv_wine_session)
  set_tests_properties(WineSessionStop PROPERTIES FIXTURES_CLEANUP "krv_wine_session;krv_wine_standins")
  set(KRV_TEST_FIXTURES krv_wine_standins)
endif()

# The library and the stand-ins need no DLL that Windows does not ship, and export their C
# entry points only.
add_test(NAME WindowsDllsImportOnlySystemDlls
         COMMAND ${PROJECT_SOURCE_DIR}/tools/check-dll-imports.sh
                 $<TARGET_FILE:KrvStmApi> $<TARGET_FILE:krv_standin_portmgr> $<TARGET_FILE:krv_trace_standin>
                 $<TARGET_FILE:krv_trace_standin_nodata> $<TARGET_FILE:krv_resource_standin>)
set_tests_properties(WindowsDllsImportOnlySystemDlls PROPERTIES ENVIRONMENT "OBJDUMP=${CMAKE_OBJDUMP}")

# The paths of a shop's machine whose ANSI code page is not UTF-8 (1252, or 932 with its
# double-byte text) run too: the conversion and check-text tests, built once more without the
# manifest into one program that runs once in each code page. Wine takes a program's code page
# from the locale of its process (LC_ALL; the locale need not be installed).
function(krv_add_code_page_runs)
  set(sources platform/platform_test.cpp device/check_reader_data_test.cpp micr/check_reader_test.cpp)
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_executable(krv_code_page_tests ${sources})
  target_link_libraries(krv_code_page_tests PRIVATE krv_test_support GTest::gtest_main)
  add_dependencies(krv_code_page_tests krv_standins krv_test_stage KrvStmApi)
  foreach(run IN ITEMS "1252 en_US.CP1252" "932 ja_JP.SJIS")
    separate_arguments(run)
    list(GET run 0 code_page)
    list(GET run 1 locale)
    add_test(NAME CodePage${code_page} COMMAND krv_code_page_tests --gtest_filter=*CodePageLacks*)
    set_tests_properties(CodePage${code_page} PROPERTIES
      ENVIRONMENT "${KRV_TEST_ENVIRONMENT};LC_ALL=${locale};KRV_TEST_CODE_PAGE=${code_page}"
      FIXTURES_REQUIRED "${KRV_TEST_FIXTURES}" TIMEOUT 120)
  endforeach()
endfunction()
