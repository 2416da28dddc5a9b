# qv_add_db_gtest(name SOURCES ... [LIBS ...] [PROGRAMS ...] [LOCKS ...]
# [FIXTURES ...]): a GoogleTest program whose cases use the test databases: like qv_add_gtest, plus the private
# PostgreSQL server of the fixture qvdb_postgres (started and stopped by the
# tests qvdb_postgres_start and qvdb_postgres_stop) and the ODBC drivers'
# paths. The support code is qvrdbapi/DBTestSupport.cpp.
set(QV_DB_TEST_STATE ${PROJECT_BINARY_DIR}/qvrdbapi/pgstate)
find_library(QV_SQLITE_ODBC_DRIVER NAMES sqlite3odbc libsqlite3odbc.so PATH_SUFFIXES odbc)
find_library(QV_POSTGRESQL_ODBC_DRIVER NAMES psqlodbca.so psqlodbca PATH_SUFFIXES odbc)

function(qv_add_db_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROGRAMS;LOCKS;FIXTURES" ${ARGN})
  qv_add_gtest(${name}
    SOURCES ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/qvrdbapi/DBTestSupport.cpp
    LIBS qvrdbapi ${ARG_LIBS}
    PROGRAMS ${ARG_PROGRAMS}
    LOCKS ${ARG_LOCKS}
    FIXTURES qvdb_postgres ${ARG_FIXTURES}
    TIMEOUT 180)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE
      QV_DB_TEST_STATE="${QV_DB_TEST_STATE}"
      QV_TOOLS_DIR="${PROJECT_SOURCE_DIR}/tools"
      QV_SQLITE_ODBC_DRIVER="${QV_SQLITE_ODBC_DRIVER}"
      QV_POSTGRESQL_ODBC_DRIVER="${QV_POSTGRESQL_ODBC_DRIVER}")
  endif()
endfunction()
