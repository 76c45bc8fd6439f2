# Sanitizer builds. TAVRINE_SANITIZE instruments every target (the libraries, the command, the
# module, the tests): "address,undefined" or "thread". TAVRINE_FUZZ adds libFuzzer's coverage
# to all of them so that the harnesses are steered by the libraries' own edges, not only
# theirs, and implies address,undefined.
set(TAVRINE_SANITIZE "" CACHE STRING
  "Sanitizers for every target: address,undefined or thread; empty for none")

if(TAVRINE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAVRINE_FUZZ needs clang: CC=clang-14 CXX=clang++-14")
  endif()
  if(NOT TAVRINE_SANITIZE)
    set(TAVRINE_SANITIZE "address,undefined")
  elseif(NOT TAVRINE_SANITIZE STREQUAL "address,undefined")
    message(FATAL_ERROR "TAVRINE_FUZZ goes with TAVRINE_SANITIZE=address,undefined only")
  endif()
endif()

if(TAVRINE_SANITIZE)
  if(NOT TAVRINE_SANITIZE MATCHES "^(address,undefined|address|undefined|thread)$")
    message(FATAL_ERROR "TAVRINE_SANITIZE: address,undefined, address, undefined or thread")
  endif()
  add_compile_options(-fsanitize=${TAVRINE_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TAVRINE_SANITIZE})
  if(TAVRINE_SANITIZE MATCHES "undefined")
    # Undefined behaviour ends the run like a memory error does, instead of a line in a log.
    add_compile_options(-fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Their handlers are in the C++ part of clang's runtime, which an executable takes in for
      # its own objects only: the shared library's calls would stay unresolved.
      add_compile_options(-fno-sanitize=vptr,function)
    endif()
  endif()
  # The runtime that the module's tests preload into the interpreter: gcc's shared one.
  set(TAVRINE_SANITIZER_PRELOAD "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    if(TAVRINE_SANITIZE MATCHES "address")
      set(runtime libasan.so)
    elseif(TAVRINE_SANITIZE STREQUAL "thread")
      set(runtime libtsan.so)
    else()
      set(runtime libubsan.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    # libstdc++ too: the runtime finds the exception functions it intercepts only in
    # libraries loaded when it starts, and the interpreter does not link libstdc++.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
      OUTPUT_VARIABLE cxx_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(TAVRINE_SANITIZER_PRELOAD "${runtime_path}:${cxx_path}")
  endif()
endif()

if(TAVRINE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
