# Debian packages that the build uses; scripts/install-deps.sh installs them
# (the set "demo" for the product, "test" for the test tools).
# The engines alone (KEL_ENGINES_ONLY, the cross builds) need only Highway and,
# for their tests, GoogleTest.
if(NOT KEL_ENGINES_ONLY)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  # log4cplus has a CMake package of its own, which the installed package's
  # configuration finds again with find_dependency.
  find_package(log4cplus CONFIG REQUIRED)
  find_package(Boost 1.74 REQUIRED COMPONENTS date_time)
endif()
find_package(hwy REQUIRED)
set_property(TARGET hwy::hwy APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS HWY_WANT_AVX3_DL)
find_package(Threads REQUIRED)

# The test tools, only for what is built with them.
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  if(NOT KEL_ENGINES_ONLY)
    find_program(LUA51_INTERPRETER NAMES lua5.1 REQUIRED)
  endif()
endif()
if(KEL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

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
