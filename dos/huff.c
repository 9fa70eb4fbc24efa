/* The adaptive Huffman coder of literals and match lengths. */
#include "quelp.h"

void STARTHUFF(void) {
  int i, j;
  for (i = 0; i < SYMBOL_COUNT; i++) {
    FREQ[i] = 1;
    SON[i] = i + TREE_SIZE;
    PRNT[i + TREE_SIZE] = i;
  }
  i = 0;
  j = SYMBOL_COUNT;
  while (j <= ROOT_NODE) {
    FREQ[j] = FREQ[i] + FREQ[i + 1];
    SON[j] = i;
    PRNT[i] = PRNT[i + 1] = j;
    i += 2;
    j++;
  }
  FREQ[TREE_SIZE] = 0xFFFFU;
  PRNT[ROOT_NODE] = 0;
}

/* The path from the root to the leaf, gathered from the leaf up in a
 * 32-bit word: a tree can grow deeper than the 16 bits one PUTCODE takes,
 * and then the path goes out in two, the root end first. */
void ENCODECHAR(unsigned int c) {
  unsigned long code;
  int count, k;
  code = 0;
  count = 0;
  k = PRNT[c + TREE_SIZE];
  do {
    code >>= 1;
    if (k & 1) code |= 0x80000000UL;
    count++;
    k = PRNT[k];
  } while (k != ROOT_NODE);
  if (count <= 16)
    PUTCODE(count, (unsigned int)(code >> 16));
  else {
    PUTCODE(16, (unsigned int)(code >> 16));
    PUTCODE(count - 16, (unsigned int)code);
  }
  UPDATE((int)c);
}

int DECODECHAR(void) {
  unsigned int c;
  c = (unsigned int)SON[ROOT_NODE];
  while (c < TREE_SIZE) c = (unsigned int)SON[c + GETBIT()];
  c -= TREE_SIZE;
  UPDATE((int)c);
  return (int)c;
}

void UPDATE(int c) {
  int i, j, l, n;
  unsigned int k;
  if (FREQ[ROOT_NODE] == FREQ_LIMIT) RECONST();
  n = PRNT[c + TREE_SIZE];
  do {
    k = ++FREQ[n];
    if (FREQ[n + 1] < k) {
      l = n + 1;
      while (FREQ[l + 1] < k) l++;
      FREQ[n] = FREQ[l];
      FREQ[l] = k;
      i = SON[n];
      PRNT[i] = l;
      if (i < TREE_SIZE) PRNT[i + 1] = l;
      j = SON[l];
      SON[l] = i;
      PRNT[j] = n;
      if (j < TREE_SIZE) PRNT[j + 1] = n;
      SON[n] = j;
      n = l;
    }
  } while ((n = PRNT[n]) != 0);
}

void RECONST(void) {
  int i, j, k, m, p;
  unsigned int f;
  /* The leaves, halved (odd counts up), gathered at the bottom. */
  j = 0;
  for (i = 0; i < TREE_SIZE; i++) {
    if (SON[i] >= TREE_SIZE) {
      FREQ[j] = (FREQ[i] + 1) / 2;
      SON[j] = SON[i];
      j++;
    }
  }
  /* The internal nodes, each after every node of its frequency. */
  for (i = 0, j = SYMBOL_COUNT; j < TREE_SIZE; i += 2, j++) {
    f = FREQ[i] + FREQ[i + 1];
    for (k = j - 1; FREQ[k] > f; k--) {
    }
    p = k + 1;
    for (m = j; m > p; m--) {
      FREQ[m] = FREQ[m - 1];
      SON[m] = SON[m - 1];
    }
    FREQ[p] = f;
    SON[p] = i;
  }
  for (i = 0; i < TREE_SIZE; i++) {
    k = SON[i];
    if (k >= TREE_SIZE)
      PRNT[k] = i;
    else
      PRNT[k] = PRNT[k + 1] = i;
  }
}
