// The adaptive Huffman coder: the initial tree, the update's exchanges, the
// rebuild at FREQ_LIMIT, and codes longer than one 16-bit code word.
#include <gtest/gtest.h>

#include <random>

#include "support.h"

namespace {

// Sends the symbols through ENCODECHAR from a fresh tree and returns the
// bits that each one put on the stream.
class Sender {
 public:
  Sender() {
    fresh_codec_state();
    OUTFILE = file_;
    STARTHUFF();
  }
  ~Sender() { std::fclose(file_); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  void send(int symbol) {
    const uint64_t before = bits_sent();
    ENCODECHAR(static_cast<uint16_t>(symbol));
    lengths_.push_back(static_cast<size_t>(bits_sent() - before));
  }
  // The bits of every symbol sent so far, in order.
  std::vector<std::string> codes() {
    ENCODEEND();
    std::fflush(OUTFILE);
    std::rewind(OUTFILE);
    Bytes bytes;
    for (int c; (c = std::fgetc(OUTFILE)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    const std::string all = bits_of(bytes, bytes.size() * 8);
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t n : lengths_) {
      out.push_back(all.substr(at, n));
      at += n;
    }
    return out;
  }
  // Packs code strings back into bytes, zero-padded.
  static Bytes packed(const std::vector<std::string>& codes) {
    BitString bits;
    for (const std::string& code : codes) bits.append(code);
    return bits.bytes();
  }
  Bytes stream() {
    ENCODEEND();
    std::fflush(OUTFILE);
    std::rewind(OUTFILE);
    Bytes bytes;
    for (int c; (c = std::fgetc(OUTFILE)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
  }

 private:
  static uint64_t bits_sent() { return uint64_t{CODESIZE} * 8 + PUTLEN; }
  FILE* file_ = std::tmpfile();  // OUTFILE while this sender is in use
  std::vector<size_t> lengths_;
};

int depth_of(int symbol) {
  int depth = 0;
  for (int k = PRNT[TREE_SIZE + symbol]; k != ROOT_NODE; k = PRNT[k]) ++depth;
  return depth;
}

// Every invariant of the node table: sorted, siblings paired, sums, links.
void expect_consistent_tree() {
  for (int n = 0; n < ROOT_NODE; ++n) ASSERT_LE(FREQ[n], FREQ[n + 1]) << "position " << n;
  ASSERT_EQ(FREQ[TREE_SIZE], 0xFFFF);
  ASSERT_EQ(PRNT[ROOT_NODE], 0);
  for (int n = 0; n < TREE_SIZE; ++n) {
    const int m = SON[n];
    ASSERT_GE(FREQ[n], 1);
    if (m >= TREE_SIZE) {
      ASSERT_EQ(PRNT[m], n);
    } else {
      ASSERT_EQ(m % 2, 0);
      ASSERT_EQ(PRNT[m], n);
      ASSERT_EQ(PRNT[m + 1], n);
      ASSERT_EQ(FREQ[n], FREQ[m] + FREQ[m + 1]);
    }
  }
}

TEST(Huffman, CodesOfTheInitialTree) {
  const struct {
    int symbol;
    const char* bits;
  } cases[] = {{0, "110001100"}, {115, "111111111"}, {116, "00000000"},
               {313, "11000101"}, {32, "110101100"}};
  for (const auto& c : cases) {
    Sender sender;
    sender.send(c.symbol);
    EXPECT_EQ(sender.codes()[0], c.bits) << "symbol " << c.symbol;
  }
  fresh_codec_state();
  STARTHUFF();
  EXPECT_EQ(FREQ[ROOT_NODE], 314);
  EXPECT_EQ(SON[ROOT_NODE], 624);
  for (int s = 0; s < SYMBOL_COUNT; ++s) EXPECT_EQ(depth_of(s), s <= 115 ? 9 : 8) << s;
  expect_consistent_tree();
}

TEST(Huffman, DecodingTheInitialTree) {
  const struct {
    Bytes stream;
    int symbol;
  } cases[] = {{{0x00}, 116}, {{0xFF, 0x80}, 115}};
  for (const auto& c : cases) {
    fresh_codec_state();
    INFILE = memory_file(c.stream);
    STARTHUFF();
    EXPECT_EQ(DECODECHAR(), c.symbol);
    std::fclose(INFILE);
  }
}

TEST(Huffman, SymbolSentThreeTimesTakesOverTheCodeOf313) {
  Sender sender;
  for (int i = 0; i < 3; ++i) {
    sender.send(65);
    if (i == 0) {
      EXPECT_EQ(PRNT[TREE_SIZE + 65], 313);
      EXPECT_EQ(FREQ[313], 2);
      EXPECT_EQ(PRNT[TREE_SIZE + 313], 65);
    }
  }
  EXPECT_EQ(sender.codes(), (std::vector<std::string>{"111001101", "11000101", "1100001"}));
  expect_consistent_tree();
}

TEST(Huffman, OneSymbol32455TimesRebuildsOnceInTheLastUpdate) {
  Sender sender;
  for (int i = 0; i < 32454; ++i) sender.send(7);
  EXPECT_EQ(FREQ[ROOT_NODE], FREQ_LIMIT);  // not yet rebuilt
  sender.send(7);
  EXPECT_EQ(FREQ[PRNT[TREE_SIZE + 7]], 16229);
  EXPECT_EQ(depth_of(7), 1);
  EXPECT_EQ(FREQ[ROOT_NODE], 16542);
  expect_consistent_tree();
}

// The coding loops rebuild the tree in one pass; the tables must be the
// ones RECONST builds, for trees of every shape: ties between leaves and
// new nodes, long blocks of equal counts, a few heavy symbols.
TEST(Huffman, RebuildInOnePassBuildsWhatReconstBuilds) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 40; ++trial) {
    fresh_codec_state();
    STARTHUFF();
    const int alphabet = 2 + static_cast<int>(rng() % SYMBOL_COUNT);
    const int skew = static_cast<int>(rng() % 4);
    while (FREQ[ROOT_NODE] != FREQ_LIMIT) {
      int symbol = static_cast<int>(rng() % static_cast<unsigned>(alphabet));
      for (int i = 0; i < skew; ++i) symbol = std::min(symbol, static_cast<int>(rng() % static_cast<unsigned>(alphabet)));
      UPDATE(static_cast<int16_t>(symbol));
    }
    const std::vector<uint16_t> freq(FREQ, FREQ + TREE_SIZE + 1);
    const std::vector<int16_t> son(SON, SON + TREE_SIZE), prnt(PRNT, PRNT + TREE_SIZE + SYMBOL_COUNT);
    RECONST();
    const std::vector<uint16_t> reconst_freq(FREQ, FREQ + TREE_SIZE + 1);
    const std::vector<int16_t> reconst_son(SON, SON + TREE_SIZE), reconst_prnt(PRNT, PRNT + TREE_SIZE + SYMBOL_COUNT);
    std::copy(freq.begin(), freq.end(), FREQ);
    std::copy(son.begin(), son.end(), SON);
    std::copy(prnt.begin(), prnt.end(), PRNT);
    rebuild_tree();
    ASSERT_EQ(std::vector<uint16_t>(FREQ, FREQ + TREE_SIZE + 1), reconst_freq) << trial;
    ASSERT_EQ(std::vector<int16_t>(SON, SON + TREE_SIZE), reconst_son) << trial;
    ASSERT_EQ(std::vector<int16_t>(PRNT, PRNT + TREE_SIZE + SYMBOL_COUNT), reconst_prnt) << trial;
  }
}

// DECODECHAR from a fresh state over the stream gives these symbols; the
// tree is left as the decoding left it.
void decode_expecting(const Bytes& stream, const std::vector<int>& symbols) {
  fresh_codec_state();
  INFILE = memory_file(stream);
  STARTHUFF();
  for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(DECODECHAR(), symbols[i]) << "symbol #" << i;
  std::fclose(INFILE);
  INFILE = nullptr;
}

TEST(Huffman, EncoderAndDecoderTreesStayEqualAcrossManyRebuilds) {
  std::mt19937 rng(2024);
  std::geometric_distribution<int> skewed(0.02);
  std::vector<int> symbols;
  for (int i = 0; i < 300000; ++i) {
    const int s = (i % 3 == 0) ? static_cast<int>(rng() % SYMBOL_COUNT) : skewed(rng) % SYMBOL_COUNT;
    symbols.push_back(s);
  }
  Sender sender;
  for (int s : symbols) sender.send(s);
  const std::vector<uint16_t> enc_freq(FREQ, FREQ + TREE_SIZE + 1);
  const std::vector<int16_t> enc_son(SON, SON + TREE_SIZE);
  const std::vector<int16_t> enc_prnt(PRNT, PRNT + TREE_SIZE + SYMBOL_COUNT);
  expect_consistent_tree();
  const Bytes stream = sender.stream();

  decode_expecting(stream, symbols);
  EXPECT_EQ(std::vector<uint16_t>(FREQ, FREQ + TREE_SIZE + 1), enc_freq);
  EXPECT_EQ(std::vector<int16_t>(SON, SON + TREE_SIZE), enc_son);
  EXPECT_EQ(std::vector<int16_t>(PRNT, PRNT + TREE_SIZE + SYMBOL_COUNT), enc_prnt);
}

// Nine symbols with counts that grow like Fibonacci numbers from 350, fed
// round robin, push the never-seen symbols 18 levels deep while the root is
// still below FREQ_LIMIT.
std::vector<int> steep_symbol_sequence() {
  std::vector<long> counts = {350, 350};
  while (counts.size() < 9) counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
  std::vector<int> sequence;
  for (bool any = true; any;) {
    any = false;
    for (int s = 0; s < 9; ++s)
      if (counts[static_cast<size_t>(s)]-- > 0) {
        sequence.push_back(s);
        any = true;
      }
  }
  return sequence;
}

TEST(Huffman, CodeLongerThan16BitsIsSentWholeAndReadBack) {
  std::vector<int> symbols = steep_symbol_sequence();
  Sender sender;
  for (int s : symbols) sender.send(s);
  const int deep = 9;  // never sent before
  ASSERT_EQ(depth_of(deep), 18);
  ASSERT_LT(FREQ[ROOT_NODE], FREQ_LIMIT);
  symbols.push_back(deep);
  symbols.push_back(deep + 1);
  sender.send(deep);
  sender.send(deep + 1);
  const std::vector<std::string> codes = sender.codes();
  EXPECT_EQ(codes[codes.size() - 2].size(), 18u);

  Sender again;
  for (int s : symbols) again.send(s);
  decode_expecting(again.stream(), symbols);
}

}  // namespace

namespace {

// The same symbols as literals of a real stream file: quelp expands a stream
// whose code for byte 9 takes 18 bits.
TEST(Huffman, QuelpExpandsAFileHoldingAn18BitCode) {
  std::vector<int> symbols = steep_symbol_sequence();
  symbols.push_back(9);
  symbols.push_back(9);
  Sender sender;
  for (int s : symbols) sender.send(s);
  const std::vector<std::string> codes = sender.codes();
  ASSERT_EQ(codes[codes.size() - 2].size(), 18u);
  Bytes stream(4);
  for (int i = 0; i < 4; ++i) stream[static_cast<size_t>(i)] = static_cast<uint8_t>(symbols.size() >> (8 * i));
  const Bytes bits = Sender::packed(codes);
  stream.insert(stream.end(), bits.begin(), bits.end());

  TempDir dir;
  write_file(dir.path("deep.q"), stream);
  const RunResult r = run_quelp({"d", dir.path("deep.q"), dir.path("deep")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir.path("deep")), Bytes(symbols.begin(), symbols.end()));
}

}  // namespace
