# Shared build settings and the two helpers every folder uses.

add_library(ips_build_flags INTERFACE)
target_compile_options(ips_build_flags INTERFACE -Wall -Wextra)
if(IPS_WERROR)
  target_compile_options(ips_build_flags INTERFACE -Werror)
endif()
if(IPS_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "IPS_THREAD_SAFETY needs clang")
  endif()
  target_compile_options(ips_build_flags INTERFACE -Wthread-safety -Wthread-safety-negative)
endif()
target_include_directories(ips_build_flags INTERFACE ${PROJECT_SOURCE_DIR})

if(IPS_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(IPS_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT IPS_SANITIZE STREQUAL "")
  message(FATAL_ERROR "IPS_SANITIZE must be address, thread or empty")
endif()

# ips_add_library(<name> [SOURCES ...] [DEPS ...] [WHOLE_ARCHIVE])
# A static library of one subsystem. WHOLE_ARCHIVE keeps every object of the
# library in whatever links it, so that self-registering units (static
# initialisers that nothing references) survive the link.
function(ips_add_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_WHOLE_ARCHIVE)
    add_library(${name}_objects STATIC ${ARG_SOURCES})
    target_link_libraries(${name}_objects PUBLIC ips_build_flags ${ARG_DEPS})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_objects>")
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ips_build_flags ${ARG_DEPS})
  endif()
endfunction()

# ips_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One gtest binary; every test case becomes a ctest entry (its own process),
# so process-wide state (device root, parameters, log sink) never leaks
# between tests that run in parallel.
function(ips_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ips_test_support ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
