/* The DOS quelp prints its ratio line with integer arithmetic: the digits
 * must be printf's "%.3f" of the double, for sizes of every kind and for
 * the pairs that lie exactly half way between two printed values. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void ratio_digits(unsigned long out, unsigned long in, unsigned long *whole, unsigned int *thousandths);

static int differs(unsigned long out, unsigned long in) {
  char expected[64], got[64];
  unsigned long whole;
  unsigned int thousandths;
  snprintf(expected, sizeof expected, "%.3f", (double)out / (double)in);
  ratio_digits(out, in, &whole, &thousandths);
  snprintf(got, sizeof got, "%lu.%03u", whole, thousandths);
  if (strcmp(expected, got) == 0) return 0;
  fprintf(stderr, "%lu / %lu: printf %s, integer %s\n", out, in, expected, got);
  return 1;
}

int main(void) {
  unsigned long in, k, failures = 0, x = 12345;
  /* Half way: (2q + 1) / 2000 of the input, for inputs that make it exact. */
  for (in = 2000; in <= 4000000UL; in += 2000)
    for (k = 1; k < 4000; k += 2) failures += differs(k * (in / 2000), in);
  for (in = 16; in <= 1600; in += 16)
    for (k = 0; k < 3 * in; k++) failures += differs(k, in);
  for (k = 0; k < 2000000UL; k++) {
    x = x * 1103515245UL + 12345UL;
    in = 1 + (x >> 3) % 4000000000UL;
    x = x * 1103515245UL + 12345UL;
    failures += differs((x >> 2) % (in + in / 7 + 1), in);
  }
  failures += differs(4294967295UL, 1) + differs(1, 4294967295UL) + differs(4294967295UL, 4294967294UL);
  if (failures != 0) fprintf(stderr, "%lu differ\n", failures);
  return failures != 0;
}
