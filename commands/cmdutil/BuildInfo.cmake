# Run at every build (cmake -P): writes the banner's build record, touching
# the file only when a value changed. Given: SOURCE_DIR, INPUT, OUTPUT,
# QV_RELEASE, QV_BUILD_SYSTEM.
set(QV_BUILD_ID unknown)
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND revision MATCHES "^[0-9a-f]+$")
    set(QV_BUILD_ID ${revision})
  endif()
endif()
string(TIMESTAMP QV_BUILD_DATE "%Y-%m-%d" UTC)
configure_file(${INPUT} ${OUTPUT} @ONLY)
