# Warnings that one compiler prints under one set of flags about code that is sound, silenced for
# the targets that meet them and for no other build. Each names its cause.

# quillmark_regex_user(TARGET): for a target whose code builds a std::regex. GCC 12 with
# AddressSanitizer and optimisation warns (-Wmaybe-uninitialized) inside libstdc++'s regex
# compiler that moving an NFA state may read its matcher, a std::function, uninitialised: the
# matcher lives in raw storage that only a match state fills, and the move reads it only for one,
# a condition the instrumented code keeps the analysis from following.
function(quillmark_regex_user target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND QUILLMARK_SANITIZE MATCHES "address")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# quillmark_asio_user(TARGET): for a target whose code runs Asio's handlers. Asio brackets each
# handler it runs with std::atomic_thread_fence (std_fenced_block), which ThreadSanitizer does not
# model, and GCC 12 says so (-Wtsan) wherever one is inlined. A handler reaches another thread
# only through the scheduler's queue and its mutex, which ThreadSanitizer does see, so the fences
# it ignores neither hide a race nor make one up.
function(quillmark_asio_user target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND QUILLMARK_SANITIZE MATCHES "thread")
    target_compile_options(${target} PRIVATE -Wno-tsan)
  endif()
endfunction()
