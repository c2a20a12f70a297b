# Helpers shared by the modules.

# oribane_link_base_support(<target>)
#   Compiles the base support (platform layer, spew, log writer, allocators, string functions) into <target>: each
#   deliverable, test program and benchmark gets its own private copy of those globals.
function(oribane_link_base_support target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:platform_core> $<TARGET_OBJECTS:engine_base>)
  target_include_directories(${target} PRIVATE
    $<TARGET_PROPERTY:platform_core,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:engine_base,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${target} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# oribane_add_tests(<module> <dir> LIBS <libs...> [BASE])
#   One GoogleTest program per <dir>/*_test.cpp, named <module>_<file>, registered with ctest. BASE compiles the
#   base support into each program.
function(oribane_add_tests module dir)
  cmake_parse_arguments(T "BASE" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    set(exe ${module}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    if(T_BASE)
      oribane_link_base_support(${exe})
    endif()
    oribane_register_gtest(${exe})
  endforeach()
endfunction()

# oribane_register_gtest(<exe>)
#   Registers a GoogleTest program with ctest. Each program runs from a folder of its own, since every deliverable writes
#   its log into "Log" beside the running program and starting a log writer deletes the old file of its name; the tests
#   of one program take a common lock so that they never erase each other's logs.
function(oribane_register_gtest exe)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${exe}.d)
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  target_compile_definitions(${exe} PRIVATE ORIBANE_TEST_BINARY_DIR="${dir}" ORIBANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # ORIBANE_TEST_LOCK_<exe>, when the caller sets it, replaces the program's own lock with one it shares with other
  # programs (those that see the same machine-wide state, such as processes found by name): their tests never overlap.
  set(lock ${exe})
  if(DEFINED ORIBANE_TEST_LOCK_${exe})
    set(lock ${ORIBANE_TEST_LOCK_${exe}})
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${exe}."
    PROPERTIES TIMEOUT 300 ENVIRONMENT "ORIBANE_TEST=1" RESOURCE_LOCK ${lock})
endfunction()

# oribane_check_headers(<target> <include dir> <link libs...>)
#   Compiles one translation unit per public header that includes only that header, so every header is proven to
#   compile on its own.
function(oribane_check_headers target incdir)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${incdir} ${incdir}/*.h)
  set(sources)
  foreach(h IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${h} id)
    set(src ${CMAKE_CURRENT_BINARY_DIR}/header_check/${id}.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "#include \"${h}\"\n")
    list(APPEND sources ${src})
  endforeach()
  add_library(${target} OBJECT ${sources})
  target_link_libraries(${target} PRIVATE ${ARGN})
endfunction()

# oribane_add_fuzz_target(<name> SOURCES <target source and the code it fuzzes...> [LIBS <libs...>] [INCLUDES <dirs...>])
#   A libFuzzer target, made only by clang with ORIBANE_FUZZ on. The code under test is compiled into the target from
#   its sources (SOURCES), so libFuzzer sees its coverage: a target that only calls an uninstrumented library runs blind.
function(oribane_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT (ORIBANE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${name} PRIVATE ${F_INCLUDES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  oribane_link_base_support(${name})
endfunction()
