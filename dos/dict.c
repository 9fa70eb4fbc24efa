/* The sliding-window dictionary: 256 binary trees over the ring. */
#include "quelp.h"

/* The 256 roots lie past the ring in RSON, one for each first byte, with a right child only. A
   ring position whose DAD is TREE_NIL is in no tree. */
void INITTREE(void) {
  int i;
  for (i = RING_SIZE + 1; i <= RING_SIZE + 256; i++) RSON[i] = TREE_NIL;
  for (i = 0; i < RING_SIZE; i++) DAD[i] = TREE_NIL;
}

void INSERTNODE(int r) {
  int i, p, cmp;
  unsigned char *key;
  unsigned int c;
  /* LSON has no entry for a root, so the first step must go right. */
  cmp = 1;
  key = &TEXT_BUF[r];
  p = RING_SIZE + 1 + key[0];
  RSON[r] = LSON[r] = TREE_NIL;
  MATCH_LENGTH = 0;
  for (;;) {
    if (cmp >= 0) {
      if (RSON[p] != TREE_NIL)
        p = RSON[p];
      else {
        RSON[p] = r;
        DAD[r] = p;
        return;
      }
    } else {
      if (LSON[p] != TREE_NIL)
        p = LSON[p];
      else {
        LSON[p] = r;
        DAD[r] = p;
        return;
      }
    }
    for (i = 1; i < MAX_MATCH; i++)
      if ((cmp = (int)key[i] - (int)TEXT_BUF[p + i]) != 0) break;
    if (i > MATCH_THRESHOLD) {
      if (i > MATCH_LENGTH) {
        /* The distance back less one, across the wrap: r = 10 and p = 2040 give 18 - 1 = 17. */
        MATCH_POSITION = ((r - p) & (RING_SIZE - 1)) - 1;
        if ((MATCH_LENGTH = i) >= MAX_MATCH) break;
      }
      if (i == MATCH_LENGTH) {
        c = (unsigned int)(((r - p) & (RING_SIZE - 1)) - 1);
        if (c < (unsigned int)MATCH_POSITION) MATCH_POSITION = (int)c;
      }
    }
  }
  /* A full match: r takes the place of p. */
  DAD[r] = DAD[p];
  LSON[r] = LSON[p];
  RSON[r] = RSON[p];
  /* A missing child makes this write land in the spare entry DAD[TREE_NIL]. */
  DAD[LSON[p]] = r;
  DAD[RSON[p]] = r;
  if (RSON[DAD[p]] == p)
    RSON[DAD[p]] = r;
  else
    LSON[DAD[p]] = r;
  /* A later DELETENODE(p) then returns at once. */
  DAD[p] = TREE_NIL;
}

void DELETENODE(int p) {
  int q;
  if (DAD[p] == TREE_NIL) return;
  if (RSON[p] == TREE_NIL)
    q = LSON[p];
  else if (LSON[p] == TREE_NIL)
    q = RSON[p];
  else {
    /* With two children, the largest node of the left subtree replaces p, which keeps the order;
       having no right child, it leaves its place to its left one. */
    q = LSON[p];
    if (RSON[q] != TREE_NIL) {
      do q = RSON[q];
      while (RSON[q] != TREE_NIL);
      RSON[DAD[q]] = LSON[q];
      DAD[LSON[q]] = DAD[q];
      LSON[q] = LSON[p];
      DAD[LSON[p]] = q;
    }
    RSON[q] = RSON[p];
    DAD[RSON[p]] = q;
  }
  DAD[q] = DAD[p];
  if (RSON[DAD[p]] == p)
    RSON[DAD[p]] = q;
  else
    LSON[DAD[p]] = q;
  DAD[p] = TREE_NIL;
}
