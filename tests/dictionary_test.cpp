// The sliding-window dictionary: 256 binary search trees over 60-byte
// strings, the longest-nearest match, replacement of equal strings and the
// deletion rules.
#include <gtest/gtest.h>

#include <cstring>

#include "support.h"

namespace {

// Pins the exact tree links and match results that INSERTNODE and DELETENODE leave in global
// arrays. A test first puts a string into TEXT_BUF, then inserts its ring position; the insertion
// searches the tree for the string's first byte, sets MATCH_LENGTH and MATCH_POSITION, and links
// the node through LSON, RSON and DAD. The fixture resets this shared state before each test, so
// unwritten text bytes are zero and short strings compare over 60 bytes with zero padding.
constexpr int16_t NIL = TREE_NIL;
// A tree's root hangs on the RSON entry for its first byte: 'x' is 120, so with a ring of 2048 its
// slot is 2169. The root's DAD holds the same index.
int16_t slot(uint8_t first_byte) { return static_cast<int16_t>(RING_SIZE + 1 + first_byte); }

class Dictionary : public testing::Test {
 protected:
  void SetUp() override {
    fresh_codec_state();
    INITTREE();
  }
  // Writes the bytes at ring position p; everything else stays zero.
  static void place(int p, const std::string& bytes) {
    std::memcpy(&TEXT_BUF[p], bytes.data(), bytes.size());
  }
  static void insert(int p, const std::string& bytes) {
    place(p, bytes);
    INSERTNODE(static_cast<int16_t>(p));
  }
  struct Snapshot {
    std::vector<int16_t> lson, rson, dad;
    bool operator==(const Snapshot&) const = default;
  };
  static Snapshot snapshot() {
    // RSON is longer because the root slots follow the nodes; the last one is RING_SIZE + 256.
    return {{LSON, LSON + RING_SIZE}, {RSON, RSON + RING_SIZE + 257}, {DAD, DAD + RING_SIZE}};
  }
};

TEST_F(Dictionary, FirstInsertionBecomesTheRootAndFindsNothing) {
  // A marker value: an insertion that finds nothing must leave it alone.
  MATCH_POSITION = 1234;
  insert(100, "xyz");
  EXPECT_EQ(RSON[slot('x')], 100);
  EXPECT_EQ(DAD[100], slot('x'));
  EXPECT_EQ(LSON[100], NIL);
  EXPECT_EQ(RSON[100], NIL);
  EXPECT_EQ(MATCH_LENGTH, 0);
  EXPECT_EQ(MATCH_POSITION, 1234);
}

TEST_F(Dictionary, MatchesOfOneOrTwoBytesAreNotReported) {
  insert(100, "xyA");
  insert(200, "xyB");
  EXPECT_EQ(MATCH_LENGTH, 0);
}

TEST_F(Dictionary, EquallyLongMatchesReportTheNearerWhicheverComesFirst) {
  for (bool nearer_first : {false, true}) {
    SCOPED_TRACE(nearer_first ? "nearer node is the root" : "farther node is the root");
    // The fixture resets only once per test, so the second round has to clear the first round's
    // trees itself.
    SetUp();
    if (nearer_first) {
      insert(200, "abcdeB");
      insert(100, "abcdeA");
    } else {
      insert(100, "abcdeA");
      insert(200, "abcdeB");
    }
    insert(300, "abcdeX");
    EXPECT_EQ(MATCH_LENGTH, 5);
    // The position code is the distance minus one, here 99.
    EXPECT_EQ(MATCH_POSITION, 300 - 200 - 1);
  }
}

TEST_F(Dictionary, LongerMatchFartherBackWins) {
  insert(200, "abcdQ");
  insert(100, "abcdefgh");
  insert(300, "abcdefgZ");
  EXPECT_EQ(MATCH_LENGTH, 7);
  EXPECT_EQ(MATCH_POSITION, 300 - 100 - 1);
}

TEST_F(Dictionary, BytesCompareUnsigned) {
  // As signed bytes 0x80 would be negative and node 200 would go left.
  insert(100, std::string("x\x7F"));
  insert(200, std::string("x\x80"));
  EXPECT_EQ(RSON[100], 200);
  EXPECT_EQ(LSON[100], NIL);
}

TEST_F(Dictionary, EqualStringReplacesTheOlderNode) {
  insert(100, "xhello");
  insert(200, "xhellA");  // smaller: left
  insert(300, "xhellz");  // greater: right
  ASSERT_EQ(LSON[100], 200);
  ASSERT_EQ(RSON[100], 300);
  // All 60 bytes equal node 100's, so the new node takes over its parent and both children instead
  // of going below it.
  insert(400, "xhello");
  EXPECT_EQ(MATCH_LENGTH, 60);
  EXPECT_EQ(MATCH_POSITION, 299);
  EXPECT_EQ(RSON[slot('x')], 400);
  EXPECT_EQ(DAD[400], slot('x'));
  EXPECT_EQ(LSON[400], 200);
  EXPECT_EQ(RSON[400], 300);
  EXPECT_EQ(DAD[200], 400);
  EXPECT_EQ(DAD[300], 400);
  EXPECT_EQ(DAD[100], NIL);
  const Snapshot before = snapshot();
  DELETENODE(100);  // replaced: in no tree any more
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Dictionary, PositionCodesWrapAroundTheRing) {
  // The string of node 2000 runs through the mirror bytes 2048..2059.
  place(2000, "wrap");
  // Offset 50 of the string lies past the ring's end. A comparison that wrapped to position 2
  // would read zero there and stop short of 60.
  TEXT_BUF[2050] = 'Q';
  INSERTNODE(2000);
  place(5, "wrap");
  TEXT_BUF[5 + 50] = 'Q';
  INSERTNODE(5);
  EXPECT_EQ(MATCH_LENGTH, 60);
  // 5 - 2000 - 1 is -1996, which is 52 modulo 2048.
  EXPECT_EQ(MATCH_POSITION, 52);

  SetUp();
  insert(1001, "aaa");  // a run: the string one position on is almost the same
  insert(1000, "a");
  EXPECT_EQ(MATCH_LENGTH, 3);
  EXPECT_EQ(MATCH_POSITION, 2046);
}

TEST_F(Dictionary, DeletingAPositionInNoTreeChangesNothing) {
  insert(100, "xa");
  const Snapshot before = snapshot();
  DELETENODE(500);  // never inserted
  EXPECT_EQ(snapshot(), before);
  DELETENODE(100);
  const Snapshot after = snapshot();
  DELETENODE(100);  // already deleted
  EXPECT_EQ(snapshot(), after);
}

TEST_F(Dictionary, DeletingALeafClearsItsParentsLink) {
  insert(100, "xm");
  insert(50, "xf");
  DELETENODE(50);
  EXPECT_EQ(LSON[100], NIL);
  EXPECT_EQ(DAD[50], NIL);
  DELETENODE(100);
  EXPECT_EQ(RSON[slot('x')], NIL);
}

TEST_F(Dictionary, DeletingANodeWhoseLeftChildHasNoRightChild) {
  insert(100, "xm");
  insert(50, "xf");
  insert(150, "xt");
  insert(40, "xc");
  // Node 50 has no right child, so it is itself the predecessor and moves up directly, taking 150
  // as its right child.
  DELETENODE(100);
  EXPECT_EQ(RSON[slot('x')], 50);
  EXPECT_EQ(DAD[50], slot('x'));
  EXPECT_EQ(LSON[50], 40);  // its own left subtree stays
  EXPECT_EQ(RSON[50], 150);
  EXPECT_EQ(DAD[150], 50);
  EXPECT_EQ(DAD[100], NIL);
}

TEST_F(Dictionary, DeletingANodeReplacesItWithItsPredecessor) {
  insert(100, "xm");
  insert(50, "xf");
  insert(150, "xt");
  insert(60, "xh");
  insert(70, "xj");
  insert(65, "xi");
  ASSERT_EQ(LSON[70], 65);
  // The search goes left to 50, then right through 60 to 70, the greatest string below "xm".
  DELETENODE(100);
  EXPECT_EQ(RSON[slot('x')], 70);
  EXPECT_EQ(DAD[70], slot('x'));
  EXPECT_EQ(LSON[70], 50);
  EXPECT_EQ(DAD[50], 70);
  EXPECT_EQ(RSON[70], 150);
  EXPECT_EQ(DAD[150], 70);
  EXPECT_EQ(RSON[60], 65);  // the predecessor's left subtree takes its slot
  EXPECT_EQ(DAD[65], 60);
}

}  // namespace
