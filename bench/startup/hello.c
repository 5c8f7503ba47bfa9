/*
 * Prints one fixed line through stdio and exits.
 */
#include <stdio.h>

int main(void) {
  puts("hello, world");
  /* Returning from main flushes stdout's buffer. */
  return 0;
}
