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
  target_compile_options(ips_build_flags INTERFACE -Wthread-safety)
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

# ips_folder_library(<name> [DEPS ...] [WHOLE_ARCHIVE] [EXCLUDE file...])
# A subsystem library made of every .cpp of the calling folder (not of its
# subfolders), so that adding a class needs no edit of the build files.
function(ips_folder_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ips_build_flags ${ARG_DEPS})
    return()
  endif()
  if(ARG_WHOLE_ARCHIVE)
    ips_add_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS} WHOLE_ARCHIVE)
  else()
    ips_add_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  endif()
endfunction()

# ips_folder_tests(<prefix> LIBS ...)
# One test binary per test source of the calling folder:
#   *_test.cpp   label unit
#   *_itest.cpp  label integration
#   *_stress.cpp label stress
function(ips_folder_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  foreach(kind test itest stress)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_${kind}.cpp)
    if(kind STREQUAL "test")
      set(label unit)
    elseif(kind STREQUAL "itest")
      set(label integration)
    else()
      set(label stress)
    endif()
    foreach(src ${sources})
      get_filename_component(stem ${src} NAME_WE)
      ips_add_test(${prefix}_${stem} SOURCES ${src} LIBS ${ARG_LIBS} LABELS ${label})
    endforeach()
  endforeach()
endfunction()
