# Every library comes from a Debian package that scripts/setup installs.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Boost 1.81 REQUIRED)
# Debian's igraph CMake package names link-time libraries (arpack, glpk, ...) whose -dev packages
# it does not pull in; the shared library already records its own runtime needs, so link it
# directly.
find_library(IGRAPH_LIBRARY igraph REQUIRED)
find_path(IGRAPH_INCLUDE_DIR igraph.h PATH_SUFFIXES igraph REQUIRED)
add_library(igraph::igraph SHARED IMPORTED)
set_target_properties(igraph::igraph PROPERTIES IMPORTED_LOCATION ${IGRAPH_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${IGRAPH_INCLUDE_DIR})
pkg_check_modules(FYAML REQUIRED IMPORTED_TARGET libfyaml)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)

# BLAKE3 from the reference C sources that Debian ships with the Rust crate; built here with its
# x86-64 SIMD back ends so hashing large files stays fast.
file(GLOB QUILLMARK_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT QUILLMARK_BLAKE3_DIRS)
list(POP_BACK QUILLMARK_BLAKE3_DIRS BLAKE3_C_DIR)
if(NOT EXISTS "${BLAKE3_C_DIR}/blake3.c")
  message(FATAL_ERROR "BLAKE3 C sources not found; run scripts/setup (librust-blake3-dev)")
endif()
add_library(quillmark_blake3 STATIC
  ${BLAKE3_C_DIR}/blake3.c
  ${BLAKE3_C_DIR}/blake3_dispatch.c
  ${BLAKE3_C_DIR}/blake3_portable.c
  ${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(quillmark_blake3 SYSTEM PUBLIC ${BLAKE3_C_DIR})
set_target_properties(quillmark_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
