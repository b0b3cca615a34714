# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DCXX=... -DEXAMPLE_DIR=... -P InstallConsumer.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed headers are the public face and nothing else: the one folder
# include/image_enhance/, each header compiling on its own with only the
# installed tree on the include path (an internal header it drags in is not
# there to be found).
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(header ${installed})
  if(NOT header MATCHES "^image_enhance/[A-Za-z]+\\.h$")
    message(FATAL_ERROR "installed outside the public headers: include/${header}")
  endif()
  file(WRITE ${WORK_DIR}/header-check.cpp "#include <${header}>\n")
  run(${CXX} -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I${prefix}/include ${WORK_DIR}/header-check.cpp)
endforeach()
if(NOT installed)
  message(FATAL_ERROR "no header installed under ${prefix}/include")
endif()

# find_package and the imported target.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run(${WORK_DIR}/cmake/consumer)

# pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs image_enhance RESULT_VARIABLE result OUTPUT_VARIABLE flags
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know image_enhance")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 ${CONSUMER_DIR}/main.cpp ${flags} -o ${WORK_DIR}/pkgconfig-consumer)
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run(${WORK_DIR}/pkgconfig-consumer)

# The example host: one capture processed and removed under a root of its own.
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/example -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
set(ENV{IPS_LOG_LEVEL} none)
run(${WORK_DIR}/example/minimal-host ${WORK_DIR}/example-root)
file(REMOVE_RECURSE ${WORK_DIR})
