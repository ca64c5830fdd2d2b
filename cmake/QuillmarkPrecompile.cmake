# Precompiled headers: the third-party and standard headers that nearly every unit includes
# (JSON, fmt, the standard library, and for the tests GoogleTest) are parsed once per target
# instead of once per unit. Only headers named in angle brackets that the project does not own
# go in, so that the generated header reads the same in every checkout and ccache serves it, and
# so that an edit of a project header rebuilds only the units that include it.
# Off by default: since the units are compiled in batches, each batch parses those headers once
# anyway, and mapping a header of 120 to 225 MB into every compiler costs more system time than
# the parsing it saves (bench/README.md), on top of building the headers themselves.
option(QUILLMARK_PRECOMPILE_HEADERS "Precompile the common third-party headers" OFF)

set(QUILLMARK_PCH_COMMON
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map> <utility>
  <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(QUILLMARK_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)

# quillmark_precompile(TARGET HEADER ...): gives TARGET a precompiled header of its own from
# HEADERs, for its C++ units only.
function(quillmark_precompile target)
  if(NOT QUILLMARK_PRECOMPILE_HEADERS)
    return()
  endif()
  set(headers)
  foreach(header ${ARGN})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# quillmark_reuse_precompiled(TARGET DONOR): TARGET uses DONOR's precompiled header, built once
# for both; their flags agree, and their include paths need not.
function(quillmark_reuse_precompiled target donor)
  if(NOT QUILLMARK_PRECOMPILE_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()
