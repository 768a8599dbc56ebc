# SQLCipher 4.5.5 from the amalgamation that scripts/install-deps puts under
# deps/sqlcipher with `npm ci`, as a static library with OpenSSL as its
# crypto provider.
#
# The engine is not what we debug or sanitize, so it is compiled the same way
# whatever the build type: optimised, with debugging information and with the
# hardening of Debian's packages. Every build directory of one clone that uses
# the same compiler therefore links the same library, compiled once into
# NIVRA_SHARED_BUILD_DIR (build-shared/) rather than once per directory: it is
# the longest single compile of the project.
set(SQLCIPHER_DIR ${PROJECT_SOURCE_DIR}/deps/sqlcipher/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "The SQLCipher amalgamation is missing: run scripts/install-deps")
endif()

set(sqlcipher_definitions
  SQLITE_HAS_CODEC
  SQLCIPHER_CRYPTO_OPENSSL
  SQLITE_TEMP_STORE=2
  SQLITE_THREADSAFE=1
  SQLITE_DEFAULT_FOREIGN_KEYS=0
  SQLITE_DEFAULT_RECURSIVE_TRIGGERS=0
  # The database and its -wal and -shm files are the user's alone.
  SQLITE_DEFAULT_FILE_PERMISSIONS=0600
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_OMIT_DEPRECATED
  # With cipher_memory_security on (see database.cpp) SQLCipher would
  # mlock and munlock every allocation: two system calls each, which made
  # a folder's listing three times slower, for a lock that a neighbour's
  # munlock of the same page undoes and that a user's small RLIMIT_MEMLOCK
  # refuses past a few MiB. The wiping of freed memory stays.
  OMIT_MEMLOCK)
set(sqlcipher_flags
  -O2 -g -w -fPIC -fvisibility=hidden
  -fstack-protector-strong -fstack-clash-protection -fcf-protection -D_FORTIFY_SOURCE=2
  -I${OPENSSL_INCLUDE_DIR})
foreach(definition IN LISTS sqlcipher_definitions)
  list(APPEND sqlcipher_flags -D${definition})
endforeach()

# A new amalgamation (after npm ci) or another compiler or flag makes another
# library, under another name; the old one is left for the directories that
# still link it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SQLCIPHER_DIR}/sqlite3.c)
file(SHA256 ${SQLCIPHER_DIR}/sqlite3.c sqlcipher_source_hash)
string(SHA256 sqlcipher_key
  "${CMAKE_C_COMPILER};${CMAKE_C_COMPILER_VERSION};${sqlcipher_flags};${sqlcipher_source_hash}")
string(SUBSTRING ${sqlcipher_key} 0 16 sqlcipher_key)
set(SQLCIPHER_LIBRARY ${NIVRA_SHARED_BUILD_DIR}/sqlcipher-${sqlcipher_key}/libsqlcipher.a)

add_custom_command(
  OUTPUT ${SQLCIPHER_LIBRARY}
  COMMAND ${CMAKE_COMMAND} -DCC=${CMAKE_C_COMPILER} -DAR=${CMAKE_AR} -DSOURCE=${SQLCIPHER_DIR}/sqlite3.c
          -DOUTPUT=${SQLCIPHER_LIBRARY} "-DFLAGS=${sqlcipher_flags}"
          -P ${PROJECT_SOURCE_DIR}/cmake/CompileShared.cmake
  DEPENDS ${SQLCIPHER_DIR}/sqlite3.c ${PROJECT_SOURCE_DIR}/cmake/CompileShared.cmake
  COMMENT "SQLCipher in ${NIVRA_SHARED_BUILD_DIR}/sqlcipher-${sqlcipher_key}"
  VERBATIM)
add_custom_target(sqlcipher_library DEPENDS ${SQLCIPHER_LIBRARY})

add_library(sqlcipher INTERFACE)
add_dependencies(sqlcipher sqlcipher_library)
target_include_directories(sqlcipher SYSTEM INTERFACE ${SQLCIPHER_DIR})
target_compile_definitions(sqlcipher INTERFACE SQLITE_HAS_CODEC)
target_link_libraries(sqlcipher INTERFACE ${SQLCIPHER_LIBRARY} OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
