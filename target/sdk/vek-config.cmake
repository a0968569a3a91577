# The VEK console SDK: vek.h, the start-up file, the call stubs, the linker script and the
# converters to CPE and PS-X EXE, and vek_add_console_program() to build a program with them.
#
#   project(game C ASM)
#   find_package(vek REQUIRED)
#   vek_add_console_program(game main.c)   # builds game.elf, game.cpe and game.exe
get_filename_component(_vek_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

include(${CMAKE_CURRENT_LIST_DIR}/vek-flags.cmake)
set(VEK_INCLUDE_DIR ${_vek_prefix}/include/vek)
set(VEK_RUNTIME_SOURCES ${_vek_prefix}/share/vek/crt0.S ${_vek_prefix}/share/vek/vek_stubs.S)
set(VEK_LINKER_SCRIPT ${_vek_prefix}/share/vek/vek.ld)
find_program(VEK_ELF2CPE elf2cpe HINTS ${_vek_prefix}/bin NO_DEFAULT_PATH REQUIRED)
find_program(VEK_ELF2EXE elf2exe HINTS ${_vek_prefix}/bin NO_DEFAULT_PATH REQUIRED)

get_property(_vek_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT "ASM" IN_LIST _vek_languages)
  enable_language(ASM)  # the start-up file and the stubs
endif()

# vek_add_console_program(name source...): the console program `name` from its C sources, as
# name.elf, and beside it name.cpe (for quentor, zimbel and the monitor's ^) and name.exe (for
# vantosh and the monitor's *).
function(vek_add_console_program name)
  if(NOT ARGN)
    message(FATAL_ERROR "vek_add_console_program(${name}): no sources")
  endif()
  add_executable(${name} ${ARGN} ${VEK_RUNTIME_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf")
  target_include_directories(${name} PRIVATE ${VEK_INCLUDE_DIR})
  target_compile_options(${name} PRIVATE ${VEK_CONSOLE_COMPILE_FLAGS})
  target_link_options(${name} PRIVATE ${VEK_CONSOLE_COMPILE_FLAGS} ${VEK_CONSOLE_LINK_FLAGS} -T
                      ${VEK_LINKER_SCRIPT})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${VEK_LINKER_SCRIPT})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(
    TARGET ${name} POST_BUILD
    COMMAND ${VEK_ELF2CPE} $<TARGET_FILE:${name}> ${_out}.cpe
    COMMAND ${VEK_ELF2EXE} $<TARGET_FILE:${name}> ${_out}.exe
    BYPRODUCTS ${_out}.cpe ${_out}.exe
    VERBATIM)
endfunction()
