# Shared helpers for the per-folder build files.

# malvorant_add_library(<name> [LIBS ...])
# A static library of every .cpp/.h in the calling folder (one level), so a new
# source file joins its folder's library without a build-file edit.
function(malvorant_add_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${name} STATIC ${_src} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# A Qt Test program that skipped everything ran nothing: CTest lists it as not
# run rather than passed. A test that can't run where it should fails instead.
set(MALVORANT_SKIPPED_ALL "Totals: 0 passed, 0 failed, [1-9][0-9]* skipped")

# malvorant_add_test_helpers(<name> SOURCES ... [LIBS ...])
# A static library of test helpers (stand-ins, rigs, fixtures), compiled once
# for every test that links it. A test that names one of its sources among its
# own (SOURCES below, or target_sources) links the library in its place, so
# the helper is still compiled once: see malvorant_link_test_helpers.
function(malvorant_add_test_helpers name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC Qt6::Test ${ARG_LIBS})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests/common")
  target_compile_definitions(${name} PRIVATE
    MALVORANT_TEST_DATA="${MALVORANT_TEST_DATA}"
    MALVORANT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MALVORANT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  foreach(_src ${ARG_SOURCES})
    get_filename_component(_abs "${_src}" ABSOLUTE)
    if(_abs MATCHES "\\.cpp$")
      set_property(GLOBAL PROPERTY "MALVORANT_TEST_HELPER:${_abs}" ${name})
    endif()
  endforeach()
endfunction()

# Called once every test is declared: a helper source a test lists itself is
# taken out of it, and the helper's library linked instead.
function(malvorant_link_test_helpers)
  get_property(_tests GLOBAL PROPERTY MALVORANT_TEST_PROGRAMS)
  foreach(_t ${_tests})
    get_target_property(_sources ${_t} SOURCES)
    get_target_property(_dir ${_t} SOURCE_DIR)
    set(_kept "")
    set(_libs "")
    foreach(_src ${_sources})
      set(_lib "")
      if(NOT _src MATCHES "^\\$<")
        get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${_dir}")
        get_property(_lib GLOBAL PROPERTY "MALVORANT_TEST_HELPER:${_abs}")
      endif()
      if(_lib)
        list(APPEND _libs ${_lib})
      else()
        list(APPEND _kept "${_src}")
      endif()
    endforeach()
    if(_libs)
      list(REMOVE_DUPLICATES _libs)
      set_property(TARGET ${_t} PROPERTY SOURCES "${_kept}")
      target_link_libraries(${_t} PRIVATE ${_libs})
    endif()
  endforeach()
endfunction()

# malvorant_add_tests(LIBS ... [LABELS ...] [SOURCES ...] [TIMEOUT n])
# One Qt Test executable and one CTest test per tst_*.cpp in the calling folder.
# SOURCES are shared helpers: a source of a helper library
# (malvorant_add_test_helpers) links that library, any other is compiled into
# each test. Every test program keeps HOME and the per-user folders in a
# temporary folder of its own (tests/common/testhome.cpp).
function(malvorant_add_tests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS;SOURCES;ENV" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(_env "QT_QPA_PLATFORM=offscreen")
  if(MALVORANT_SANITIZE)
    # An unoptimised build under AddressSanitizer runs a few times slower.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  if(MALVORANT_SANITIZE_THREAD)
    # Everything runs several times slower under ThreadSanitizer; a report
    # fails the test.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
    list(APPEND _env "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp die_after_fork=0 second_deadlock_stack=1")
  endif()
  foreach(_t ${_tests})
    get_filename_component(_name ${_t} NAME_WE)
    add_executable(${_name} ${_t} ${ARG_SOURCES})
    target_link_libraries(${_name} PRIVATE Qt6::Test malvorant_testhome ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY MALVORANT_TEST_PROGRAMS ${_name})
    target_include_directories(${_name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests/common")
    target_compile_definitions(${_name} PRIVATE
      MALVORANT_TEST_DATA="${MALVORANT_TEST_DATA}"
      MALVORANT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      MALVORANT_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_test(NAME ${_name} COMMAND ${_name})
    set_tests_properties(${_name} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${_env};${ARG_ENV}"
      LABELS "${ARG_LABELS}"
      SKIP_REGULAR_EXPRESSION "${MALVORANT_SKIPPED_ALL}")
  endforeach()
endfunction()

# malvorant_add_bench(<name> SOURCES ... LIBS ...)
# A benchmark executable; every build compiles it, `make bench` builds them
# in Release and runs them all.
function(malvorant_add_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Every build compiles them: no class of theirs needs moc, so none is run.
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    MALVORANT_TEST_DATA="${MALVORANT_TEST_DATA}"
    MALVORANT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY MALVORANT_BENCHES ${name})
endfunction()
