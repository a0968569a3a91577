/* klibc: the kernel's C library calls, one line of results each: number conversion, character
   and memory helpers, setjmp/longjmp, qsort and bsearch with the program's comparators, the
   heap, and terminal input at its end. */
#include "vek.h"

static int cmp_int(const void* a, const void* b) {
  int x = *(const int*)a, y = *(const int*)b;
  return x < y ? -1 : x > y;
}

/* Orders by key only, so that equal keys show whether the sort keeps their order. */
struct pair {
  int key, tag;
};
static int cmp_key(const void* a, const void* b) {
  return ((const struct pair*)a)->key - ((const struct pair*)b)->key;
}

static jmp_buf jb;
static volatile int depth;

static void dive(int n) {
  depth = n;
  if (n == 3) longjmp(jb, 42);
  if (n < 10) dive(n + 1);
}

static char heap[4096];

int main(void) {
  char* end;
  const char* num = "  -0x1Fz";
  long v = strtol(num, &end, 0);
  printf("strtol %ld end %d\n", v, (int)(end - num));
  printf("strtol base 2 %ld, octal %ld, hex prefix %ld\n", strtol("1011", 0, 2), strtol("017", 0, 0),
         strtol("0x10", 0, 16));
  const char* zz = "zz";
  long none = strtol(zz, &end, 10);
  printf("strtol none %ld end at start %d\n", none, end == zz);
  printf("strtol clamp %ld %ld\n", strtol("99999999999", 0, 10), strtol("-99999999999", 0, 10));
  printf("strtoul %lu %lx %lu\n", strtoul("4000000000", 0, 10), strtoul("ffffffffff", 0, 16),
         strtoul("-1", 0, 10));
  printf("atoi %d atol %ld abs %d labs %ld\n", atoi(" +77x"), atol("-12"), abs(-5), labs(-70000));
  printf("toupper %c%c tolower %c%c\n", toupper('a'), toupper('1'), tolower('Q'), tolower('z'));
  static char text[] = "abcdefgh";
  printf("memchr %d %d\n", (int)((char*)memchr(text, 'e', 8) - text), memchr(text, 'e', 3) == 0);
  memmove(text + 2, text, 5);
  printf("memmove %s\n", text);

  int r = setjmp(jb);
  if (r == 0) dive(0);
  printf("longjmp %d depth %d\n", r, depth);

  int a[10] = {5, -2, 9, 0, 7, 7, -8, 3, 1, 4};
  qsort(a, 10, sizeof a[0], cmp_int);
  printf("qsort");
  for (int i = 0; i < 10; i++) printf(" %d", a[i]);
  printf("\n");
  struct pair p[6] = {{2, 0}, {1, 1}, {2, 2}, {0, 3}, {1, 4}, {2, 5}};
  qsort(p, 6, sizeof p[0], cmp_key);
  printf("qsort stable");
  for (int i = 0; i < 6; i++) printf(" %d.%d", p[i].key, p[i].tag);
  printf("\n");
  int one = 42;
  qsort(&one, 1, 4, cmp_int);
  qsort(&one, 0, 4, cmp_int);
  int keys[] = {-8, 9, 4, 6};
  printf("bsearch");
  for (int i = 0; i < 4; i++) {
    int* at = bsearch(&keys[i], a, 10, sizeof a[0], cmp_int);
    printf(" %d", at ? (int)(at - a) : -1);
  }
  printf(" empty %d\n", bsearch(&keys[0], a, 0, 4, cmp_int) == 0);

  printf("malloc before InitHeap %d\n", malloc(16) == 0);
  InitHeap(heap, sizeof heap);
  char* b1 = malloc(10);
  char* b2 = malloc(100);
  printf("malloc aligned %d apart %d\n", ((unsigned)b1 & 3) == 0, b2 - b1 >= 12);
  free(b1);
  char* b3 = malloc(8);
  printf("free reuses %d\n", b3 == b1);
  printf("too big %d\n", malloc(8192) == 0);
  int* z = calloc(16, 4);
  int sum = 0;
  for (int i = 0; i < 16; i++) sum += z[i];
  printf("calloc zero %d\n", sum == 0 && z != 0);
  strcpy(b2, "keep me");
  char* b4 = realloc(b2, 300);
  printf("realloc %s moved %d\n", b4, b4 != b2);
  free(b3);
  free(z);
  free(b4);
  char* big = malloc(3000);
  printf("merged after free %d\n", big != 0);
  printf("realloc 0 %d\n", realloc(big, 0) == 0);

  char line[8] = "x";
  int c = getchar();
  char* g = gets(line);
  printf("getchar %d gets %d [%s]\n", c, g == 0, line);
  return 0;
}
