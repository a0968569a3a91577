/* The console-side API of VEK programs: the host file calls served by the PC through the
   link (break 0, 0x101 .. 0x107 and 0x110), and the few BIOS calls the examples use. */
#ifndef VEK_H
#define VEK_H

/* Host calls. Each returns the PC's answer (handle, count, position, 0), or -1 on failure. */
int VEKinit(void);
int VEKcreate(const char* name, int attributes);
int VEKopen(const char* name, int mode); /* mode 0 read, 1 write, 2 read-write */
int VEKclose(int handle);
int VEKread(int handle, void* buffer, int length);
int VEKwrite(int handle, const void* buffer, int length);
int VEKseek(int handle, int offset, int origin); /* origin 0 start, 1 current, 2 end */
/* Non-zero when the PC asks the program to stop (ESC pressed in terminal mode). */
int pollhost(void);

/* BIOS calls through the A0 table. */
int printf(const char* format, ...);
int puts(const char* text);
int putchar(int c);
void exit(int status) __attribute__((noreturn));
void FlushCache(void);
void* memcpy(void* dst, const void* src, unsigned n);
void* memset(void* dst, int c, unsigned n);
void* memmove(void* dst, const void* src, unsigned n);
int memcmp(const void* a, const void* b, unsigned n);
unsigned strlen(const char* s);
int strcmp(const char* a, const char* b);
char* strcpy(char* dst, const char* src);

/* A software breakpoint as the monitor's B command plants it (break code 1). */
#define VEK_BREAKPOINT() __asm__ volatile("break 0, 1")

#endif
