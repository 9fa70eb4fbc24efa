/* The ratio line, "Out/In: %.3f" of out / in, in integer arithmetic (the
 * DOS C library has no floating point): the very digits printf gives for
 * the double nearest to out / in, rounded to three decimals. */
#include "quelp.h"

/* Doubles r (below m) modulo m without overflow: the bit that leaves. */
static int double_mod(unsigned long *r, unsigned long m) {
  if (*r >= m - *r) {
    *r -= m - *r;
    return 1;
  }
  *r += *r;
  return 0;
}

/* The next decimal digit of r / m, and r the rest. */
static unsigned int next_digit(unsigned long *r, unsigned long m) {
  unsigned long acc;
  unsigned int digit;
  int t;
  acc = 0;
  digit = 0;
  for (t = 0; t < 10; t++) {
    if (acc >= m - *r) {
      acc -= m - *r;
      digit++;
    } else {
      acc += *r;
    }
  }
  *r = acc;
  return digit;
}

/* How the double nearest to out / in lies against the exact value: 1 above,
 * -1 below, 0 exact. */
static int double_rounding(unsigned long out, unsigned long in) {
  unsigned long ip, r;
  int kept, bit, last, round_bit;
  ip = out / in;
  r = out % in;
  kept = 0;
  for (; ip != 0; ip >>= 1) kept++; /* the integer part's bits are all kept */
  last = (int)((out / in) & 1);
  if (kept == 0) {
    /* The leading zero bits of the fraction are not significant. */
    do bit = double_mod(&r, in);
    while (bit == 0);
    kept = 1;
    last = 1;
  }
  for (; kept < 53; kept++) last = double_mod(&r, in);
  round_bit = double_mod(&r, in);
  if (!round_bit && r == 0) return 0;
  if (!round_bit) return -1;
  return r != 0 || last ? 1 : -1;
}

void ratio_digits(unsigned long out, unsigned long in, unsigned long *whole, unsigned int *thousandths) {
  unsigned long ip, r;
  unsigned int frac, d;
  int up, lie;
  ip = out / in;
  r = out % in;
  frac = 0;
  for (d = 0; d < 3; d++) frac = frac * 10 + next_digit(&r, in);
  if (r != in - r) {
    up = r > in - r;
  } else {
    /* Exactly half way between two printed values: printf rounds the
     * double, which lies above or below, or on it (then to even). */
    lie = double_rounding(out, in);
    up = lie > 0 || (lie == 0 && (frac & 1));
  }
  if (up && ++frac == 1000) {
    frac = 0;
    ip++;
  }
  *whole = ip;
  *thousandths = frac;
}

void print_ratio(unsigned long out, unsigned long in) {
  unsigned long whole;
  unsigned int thousandths;
  ratio_digits(out, in, &whole, &thousandths);
  printf("Out/In: %lu.%03u\n", whole, thousandths);
}
