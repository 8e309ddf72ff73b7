# Tests: every tests/*_test.cpp is one GoogleTest program, each test its own
# ctest case, built on the layers it tests (the table below); a test not in
# the table is built on the whole kit.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB test_support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(bk_testsupport STATIC ${test_support})
# zlib: the recorded-chip tests (MOO files) come gzip-compressed.
find_package(ZLIB REQUIRED)
target_link_libraries(bk_testsupport PUBLIC bk_machine util GTest::gtest GTest::gmock ZLIB::ZLIB)
target_compile_definitions(bk_testsupport PRIVATE BOARDKIT_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                                   BOARDKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# <test> <layers...>
set(BK_TEST_LAYERS
    "ansi_test bk_wexlink"
    "board_autorate_test bk_host"
    "boardid_test bk_common"
    "console_test bk_wexlink"
    "cpu_debug_test bk_machine"
    "key_decoder_test bk_host"
    "layering_test bk_machine"
    "idle_skip_test bk_platform"
    "machine_test bk_platform"
    "ns8250_test bk_machine"
    "numfmt_test bk_teldemo"
    "pc_devices_test bk_machine"
    "pic8259_test bk_machine"
    "program_memory_test bk_telsvc"
    "rxbuffer_test bk_wexlink"
    "script_test bk_host"
    "serial_bridge_test bk_host"
    "teldemo_test bk_teldemo bk_telsvc"
    "tellurin_devices_test bk_machine"
    "telsvc_test bk_telsvc"
    "terminal_screen_test bk_host"
    "transfer_test bk_wexlink"
    "uart_driver_test bk_wexlink"
    "wexlink_loop_test bk_wexlink"
    "wexlink_startup_test bk_wexlink"
    "wexmoor_board_test bk_host"
    "windows_test bk_wexlink"
    "xmodem_test bk_wexlink")
# Tests that start the runners as programs.
set(BK_RUNNER_TESTS debug_test exit_paths_test idle_skip_runners_test line_lock_peers_test program_files_test runner_frame_test
                    settings_notice_test
                    tellurin_runner_test transfer_e2e_test transfer_lrzsz_test
                    wexlink_runner_test install_test)
# Programs whose tests talk in real time to peers outside the test (DOSBox,
# lrzsz) run alone: with few cores, a busy neighbour delays those peers past
# their own character timeouts.
set(BK_WALLCLOCK_TESTS dos_programs_test transfer_lrzsz_test)

# Guest programs for the CPU tests and the benchmarks: tests/guest/*.asm and
# bench/*.asm assembled by nasm into guest/*.bin.
find_program(NASM nasm REQUIRED)
file(GLOB guest_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/guest/*.asm ${CMAKE_SOURCE_DIR}/bench/*.asm)
set(guest_bins)
foreach(asm ${guest_srcs})
  get_filename_component(gname ${asm} NAME_WE)
  set(bin ${CMAKE_BINARY_DIR}/guest/${gname}.bin)
  add_custom_command(OUTPUT ${bin} COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/guest
                     COMMAND ${NASM} -f bin -I${CMAKE_SOURCE_DIR}/tests/guest/ -o ${bin} ${asm}
                     DEPENDS ${asm} ${CMAKE_SOURCE_DIR}/tests/guest/guest.inc VERBATIM)
  list(APPEND guest_bins ${bin})
endforeach()
# C guest programs: tests/guest/*.c compiled by bcc into guest/*.com, when
# bcc is there (the tests that use them are skipped otherwise).
find_program(BCC bcc)
if(BCC)
  file(GLOB guest_c_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/guest/*.c)
  foreach(csrc ${guest_c_srcs})
    get_filename_component(gname ${csrc} NAME_WE)
    set(com ${CMAKE_BINARY_DIR}/guest/${gname}.com)
    add_custom_command(OUTPUT ${com} COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/guest
                       COMMAND ${BCC} -Md -o ${com} ${csrc} DEPENDS ${csrc} VERBATIM)
    list(APPEND guest_bins ${com})
  endforeach()
endif()
add_custom_target(guest_programs DEPENDS ${guest_bins})

file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
foreach(src ${test_srcs})
  get_filename_component(tname ${src} NAME_WE)
  set(layers ${BK_ALL})
  foreach(row ${BK_TEST_LAYERS})
    string(REPLACE " " ";" row "${row}")
    list(POP_FRONT row name)
    if(name STREQUAL tname)
      set(layers ${row})
    endif()
  endforeach()
  # The runners' own tests start the built runners; of the kit they use
  # only the host library (a pty's exact rate, the line's helpers).
  if(tname IN_LIST BK_RUNNER_TESTS)
    set(layers bk_host)
  endif()
  add_executable(${tname} ${src})
  add_dependencies(${tname} guest_programs)
  target_link_libraries(${tname} PRIVATE bk_testsupport ${layers} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${tname} PRIVATE BOARDKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                              BOARDKIT_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                              BOARDKIT_VERSION="${PROJECT_VERSION}"
                                              BOARDKIT_CPU_LIBRARY_DESTINATION="${BK_CPU_LIBRARY_DESTINATION}")
  if(tname IN_LIST BK_RUNNER_TESTS)
    add_dependencies(${tname} wexlink tellurin)
  endif()
  # The runners' tests carry the label "runner": `make test-release` runs
  # them again against the release build (BOARDKIT_RUNNER_DIR).
  set(labels unit)
  if(tname IN_LIST BK_RUNNER_TESTS)
    set(labels runner)
  endif()
  if(tname IN_LIST BK_WALLCLOCK_TESTS)
    gtest_discover_tests(${tname} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE LABELS ${labels})
  else()
    gtest_discover_tests(${tname} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${labels})
  endif()
endforeach()

# The layering of the source tree itself: programs include only the seam's
# interface and each other, the machine includes no program.
add_test(NAME Layering.SourceTree COMMAND ${CMAKE_SOURCE_DIR}/scripts/check_layers.sh ${CMAKE_SOURCE_DIR})
