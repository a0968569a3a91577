# Toolchain file for VEK console programs: Debian's MIPS cross compiler (mipsel-linux-gnu-gcc)
# set for the R3000A. Use it with
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/vek/vek-toolchain.cmake
# and then find_package(vek) and vek_add_console_program() in the project.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(VEK_CROSS_PREFIX "mipsel-linux-gnu-" CACHE STRING "Prefix of the MIPS cross tools")
find_program(VEK_CROSS_GCC ${VEK_CROSS_PREFIX}gcc REQUIRED)
set(CMAKE_C_COMPILER ${VEK_CROSS_GCC})
set(CMAKE_ASM_COMPILER ${VEK_CROSS_GCC})

include(${CMAKE_CURRENT_LIST_DIR}/vek-flags.cmake)
list(JOIN VEK_CONSOLE_COMPILE_FLAGS " " _vek_flags)
set(CMAKE_C_FLAGS_INIT "${_vek_flags}")
set(CMAKE_ASM_FLAGS_INIT "${_vek_flags}")
# There is no C library to link a test program against: the compiler checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The host's libraries and headers are not the console's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# find_package(vek) finds the SDK this file belongs to.
set(vek_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE PATH "The VEK console SDK")
