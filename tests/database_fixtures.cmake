# The two private MariaDB services every database test runs on, for the Linux and the Windows build
# alike: the stand-in ERP ("mariadb") and the software library ("softlib"), each started before the
# first test that needs it and stopped after the last; and the support that points a test at them.
add_test(NAME mariadb_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/services/mariadb.sh start ${CMAKE_BINARY_DIR}/services/mariadb)
set_tests_properties(mariadb_start PROPERTIES FIXTURES_SETUP mariadb TIMEOUT 120)
add_test(NAME mariadb_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/services/mariadb.sh stop ${CMAKE_BINARY_DIR}/services/mariadb)
set_tests_properties(mariadb_stop PROPERTIES FIXTURES_CLEANUP mariadb TIMEOUT 60)
add_test(NAME softlib_start
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/services/mariadb.sh start ${CMAKE_BINARY_DIR}/services/softlib --softlib)
set_tests_properties(softlib_start PROPERTIES FIXTURES_SETUP softlib TIMEOUT 120)
add_test(NAME softlib_stop
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/services/mariadb.sh stop ${CMAKE_BINARY_DIR}/services/softlib --softlib)
set_tests_properties(softlib_stop PROPERTIES FIXTURES_CLEANUP softlib TIMEOUT 60)

add_library(tubrika_erp_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/erp/erp_test_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/erp/erp_test_server.h)
target_link_libraries(tubrika_erp_test_support PUBLIC tubrika_test_support)
add_library(tubrika_softlib_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/update/softlib_test_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update/softlib_test_server.h)
target_link_libraries(tubrika_softlib_test_support PUBLIC tubrika_update_core tubrika_test_support)
