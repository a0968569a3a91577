# How VEK console programs are compiled and linked: MIPS R3000A code without the C library,
# loaded at 0x80010000 by the linker script. Used by the source tree's own examples and by the
# installed SDK alike.
set(VEK_CONSOLE_COMPILE_FLAGS
    -march=r3000 -mfp32 -msoft-float -mno-abicalls -fno-pic -G0 -ffreestanding -fno-builtin
    -mno-check-zero-division)
set(VEK_CONSOLE_LINK_FLAGS -nostdlib -static -Wl,--build-id=none)
