# Debian packages that the build uses; scripts/install-deps.sh installs them.
# The engines alone (KEL_ENGINES_ONLY, the cross builds) need only Highway and
# GoogleTest.
if(NOT KEL_ENGINES_ONLY)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  pkg_check_modules(LOG4CPLUS REQUIRED IMPORTED_TARGET log4cplus)
  find_package(Boost 1.74 REQUIRED COMPONENTS date_time)
endif()
find_package(hwy REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
if(KEL_ENGINES_ONLY)
  return()
endif()
find_package(benchmark REQUIRED)

find_program(LUA51_INTERPRETER NAMES lua5.1 REQUIRED)

# The sanitizer runtime to preload into programs that were not built with it
# (the stock lua5.1 interpreter loading our instrumented module), as an
# LD_PRELOAD list.  libstdc++ goes with it: the runtime looks up the C++
# functions it wraps (__cxa_throw) when it starts, and lua5.1 is a C program that
# loads libstdc++ only later with our module, so a throw would abort.
if(KEL_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE KEL_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                  OUTPUT_VARIABLE KEL_STDCXX_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(KEL_ASAN_RUNTIME "${KEL_ASAN_RUNTIME}:${KEL_STDCXX_RUNTIME}")
endif()
