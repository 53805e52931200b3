# Fuzz targets of the parsers of outside input (libFuzzer, clang, ASan and
# UBSan). Configured from the top level with -DQEN_FUZZ=ON into a build of
# its own (included from there, beside the query texts it compiles in);
# scripts/fuzz.sh builds and runs them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QEN_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++-14")
endif()

set(QEN_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# Only what the parsers need, as an archive: a harness links the objects it
# uses and nothing else.
file(GLOB QEN_FUZZ_LIB_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/core/*.cpp ${CMAKE_SOURCE_DIR}/src/platform/*.cpp
     ${CMAKE_SOURCE_DIR}/src/config/*.cpp ${CMAKE_SOURCE_DIR}/src/db/*.cpp)
list(APPEND QEN_FUZZ_LIB_SOURCES
     ${CMAKE_SOURCE_DIR}/src/delivery/ftp_client.cpp ${CMAKE_SOURCE_DIR}/src/delivery/curl_handles.cpp
     ${CMAKE_SOURCE_DIR}/src/formats/json_text.cpp ${CMAKE_SOURCE_DIR}/src/formats/text_fields.cpp
     ${CMAKE_SOURCE_DIR}/src/shell/command_line.cpp
     ${CMAKE_SOURCE_DIR}/src/shell/metrics.cpp ${CMAKE_SOURCE_DIR}/src/shell/status_json.cpp
     ${CMAKE_SOURCE_DIR}/src/shell/self_update.cpp ${QEN_SQL_CPP})
add_library(qen_fuzz_parsers STATIC ${QEN_FUZZ_LIB_SOURCES})
target_include_directories(qen_fuzz_parsers PUBLIC ${CMAKE_SOURCE_DIR}/src ${FIREBIRD_INCLUDE} ${CURL_INCLUDE_DIRS})
target_compile_definitions(qen_fuzz_parsers PUBLIC QEN_VERSION="${QEN_VERSION}")
target_compile_options(qen_fuzz_parsers PUBLIC ${QEN_FUZZ_FLAGS} PRIVATE -fsanitize=fuzzer-no-link)
target_link_libraries(qen_fuzz_parsers PUBLIC ${FBCLIENT_LIB} PkgConfig::SODIUM ${CMAKE_DL_LIBS} pthread)

# One executable per target: tests/fuzz/<name>_fuzz.cpp, seeds in corpus/<name>/.
file(GLOB QEN_FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
foreach(harness ${QEN_FUZZ_HARNESSES})
  get_filename_component(name ${harness} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_executable(fuzz_${name} ${harness})
  target_link_libraries(fuzz_${name} PRIVATE qen_fuzz_parsers)
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${QEN_FUZZ_FLAGS})
endforeach()
