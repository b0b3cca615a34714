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
target_include_directories(ips_build_flags INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)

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
# A static library of one subsystem. DEPS names only what is outside the
# project (system libraries); the project libraries it needs are found from
# its includes by ips_link_included_libraries. WHOLE_ARCHIVE keeps every
# object of the library in whatever links it, so that self-registering units
# (static initialisers that nothing references) survive the link.
function(ips_add_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_WHOLE_ARCHIVE)
    add_library(${name}_objects STATIC ${ARG_SOURCES})
    target_link_libraries(${name}_objects PUBLIC ips_build_flags ${ARG_DEPS})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_objects>")
    ips_note_library(${name} ${name}_objects PUBLIC)
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ips_build_flags ${ARG_DEPS})
    ips_note_library(${name} ${name} PUBLIC)
  endif()
endfunction()

# ips_note_library(<name> <link target> <PUBLIC|PRIVATE|INTERFACE>)
# Hands a library (or test) to ips_link_included_libraries, which links the
# link target in that scope. The sources are those of the link target when
# the links are made, so sources added later with target_sources count too.
function(ips_note_library name link_target scope)
  set_property(GLOBAL APPEND PROPERTY IPS_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY IPS_LINK_TARGET_${name} ${link_target})
  set_property(GLOBAL PROPERTY IPS_LINK_SCOPE_${name} ${scope})
endfunction()

# ips_link_included_libraries()
# Called once every folder is added (and again after the tests): each noted
# library or test links exactly the project libraries its code includes. An
# include of dir/Name.h needs the library that compiles dir/Name.cpp; a
# header without a source of its own needs what it includes in turn. So the
# links stay true as code moves, and an empty folder library links nothing.
function(ips_link_included_libraries)
  get_property(libraries GLOBAL PROPERTY IPS_LIBRARIES)
  get_property(linked GLOBAL PROPERTY IPS_LINKED_LIBRARIES)
  list(REMOVE_ITEM libraries ${linked})
  # Which library compiles which unit, and the files each library reads.
  foreach(lib ${libraries})
    get_property(link_target GLOBAL PROPERTY IPS_LINK_TARGET_${lib})
    get_target_property(sources ${link_target} SOURCES)
    get_target_property(source_dir ${link_target} SOURCE_DIR)
    set(files)
    foreach(src ${sources})
      get_filename_component(src ${src} ABSOLUTE BASE_DIR ${source_dir})
      if(NOT src MATCHES "\\.cpp$")
        continue()
      endif()
      file(RELATIVE_PATH unit ${PROJECT_SOURCE_DIR} ${src})
      string(REGEX REPLACE "\\.cpp$" "" unit ${unit})
      set_property(GLOBAL PROPERTY IPS_UNIT_${unit} ${lib})
      list(APPEND files ${src})
      if(EXISTS ${PROJECT_SOURCE_DIR}/${unit}.h)
        list(APPEND files ${PROJECT_SOURCE_DIR}/${unit}.h)
      endif()
      # A class of the public face has its header under include/image_enhance/
      # and its source in its subsystem's folder.
      get_filename_component(name ${src} NAME_WE)
      if(EXISTS ${PROJECT_SOURCE_DIR}/include/image_enhance/${name}.h)
        set_property(GLOBAL PROPERTY IPS_UNIT_image_enhance/${name} ${lib})
        list(APPEND files ${PROJECT_SOURCE_DIR}/include/image_enhance/${name}.h)
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY IPS_FILES_${lib} "${files}")
  endforeach()
  foreach(lib ${libraries})
    set_property(GLOBAL APPEND PROPERTY IPS_LINKED_LIBRARIES ${lib})
    get_property(todo GLOBAL PROPERTY IPS_FILES_${lib})
    set(seen)
    set(deps)
    while(todo)
      list(POP_FRONT todo file)
      if(file IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${file})
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line ${lines})
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
        if(EXISTS ${PROJECT_SOURCE_DIR}/${header})
          set(path ${PROJECT_SOURCE_DIR}/${header})
        elseif(EXISTS ${PROJECT_SOURCE_DIR}/include/${header})
          set(path ${PROJECT_SOURCE_DIR}/include/${header})
        else()
          continue()
        endif()
        string(REGEX REPLACE "\\.h$" "" unit ${header})
        get_property(owner GLOBAL PROPERTY IPS_UNIT_${unit})
        if(owner)
          if(NOT owner STREQUAL lib)
            list(APPEND deps ${owner})
          endif()
        else()
          list(APPEND todo ${path})
        endif()
      endforeach()
    endwhile()
    if(deps)
      list(REMOVE_DUPLICATES deps)
      get_property(link_target GLOBAL PROPERTY IPS_LINK_TARGET_${lib})
      get_property(scope GLOBAL PROPERTY IPS_LINK_SCOPE_${lib})
      target_link_libraries(${link_target} ${scope} ${deps})
    endif()
    set_property(GLOBAL PROPERTY IPS_INCLUDED_LIBRARIES_${lib} "${deps}")
    # A changed include changes the links: configure again.
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${seen})
  endforeach()
endfunction()

# ips_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One gtest binary; it links the libraries its includes need, and LIBS (for
# self-registering libraries nothing includes). Every test case becomes a ctest entry (its own process),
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
  ips_note_library(${name} ${name} PRIVATE)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# ips_folder_library(<name> [DEPS ...] [WHOLE_ARCHIVE] [EXCLUDE file...])
# A subsystem library made of every .cpp of the calling folder (not of its
# subfolders), so that adding a class needs no edit of the build files, nor
# does using another folder's class (see ips_link_included_libraries).
function(ips_folder_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT sources)
    # A folder whose code is all in other libraries or still to come.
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
