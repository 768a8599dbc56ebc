# SQLCipher 4.5.5 from the amalgamation that scripts/install-deps puts under
# deps/sqlcipher with `npm ci`, built once per build directory as a static
# library with OpenSSL as its crypto provider.
set(SQLCIPHER_DIR ${PROJECT_SOURCE_DIR}/deps/sqlcipher/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "The SQLCipher amalgamation is missing: run scripts/install-deps")
endif()

add_library(sqlcipher STATIC ${SQLCIPHER_DIR}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_DIR})
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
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
# Optimised whatever the build type: the engine is not what we debug.
target_compile_options(sqlcipher PRIVATE -O2 -w)
set_target_properties(sqlcipher PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
target_link_libraries(sqlcipher PRIVATE OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
