// The walk over a file's streams. See walk.h.
//
// The walk keeps candidates: each is the division found so far (a chain of
// streams that fitted, shared between candidates) and what comes after it:
//   start    the next stream's offset, waiting for its first bytes (a run
//            of zeros there is scanned first: empty streams or padding);
//   reading  a stream being decoded in one form;
//   tail     "the bytes from here on are no stream", kept while no reading
//            here is known to have a size the input can hold;
//   dead     a reading that broke, kept while it could still be the verdict.
// Each candidate's reach is the offset where its last part starts and how
// far it got: a dead candidate or a tail that another candidate has passed
// can no longer be the verdict and goes. Streams that every candidate shares
// are settled: their data go out, in order.

#include "walk.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

#include "../common/failure.h"
#include "../common/format.h"
#include "../decode/decoder.h"
#include "../decode/stream_decoder.h"
#include "form_guess.h"

namespace quelp_walk {

namespace {

constexpr size_t INTAKE = 64 * 1024;           // input taken per round
constexpr size_t SCRATCH = 64 * 1024;          // a reading's output per call
constexpr uint64_t ROUND = 1024;               // input a reading may run ahead of the others
constexpr size_t PENDING_MAX = 256 * 1024;     // settled bytes waiting for the caller
constexpr size_t TAIL_HELD = 16u << 20;        // trailing bytes kept to look for streams in
constexpr size_t SEARCH_SPAN = 1u << 20;       // offsets tried for streams that start again
constexpr uint64_t SEARCH_BUDGET = 64u << 20;  // input decoded while trying them
constexpr size_t HEADER_MOST = 6;

size_t header_of(int form) { return form == 1 ? 6 : 4; }

struct Node {
  std::shared_ptr<Node> parent;
  StreamFound s;
  uint64_t depth = 1;  // streams of its division, itself included
  uint64_t made = 0;   // the division's data up to and with it
  std::vector<uint8_t> held;
  bool settled = false;
  uint64_t end() const { return s.at + s.length; }
};
using NodeRef = std::shared_ptr<Node>;

uint64_t end_of(const NodeRef& n) { return n ? n->end() : 0; }
uint64_t depth_of(const NodeRef& n) { return n ? n->depth : 0; }
uint64_t made_of(const NodeRef& n) { return n ? n->made : 0; }

bool descends(const NodeRef& from, NodeRef n) {
  while (depth_of(n) > depth_of(from)) n = n->parent;
  return n == from;
}

// The last stream of a division that decoded to something: divisions that
// differ only in empty streams give the same data.
const Node* last_with_data(const NodeRef& n) {
  const Node* at = n.get();
  while (at != nullptr && at->s.size == 0) at = at->parent.get();
  return at;
}

enum class Kind { start, reading, tail, dead };

struct Candidate {
  Kind kind = Kind::start;
  NodeRef parent;
  uint64_t at = 0;  // the stream's, the start's or the tail's offset
  // start: the first byte not yet seen to be zero
  uint64_t scan = 0;
  // reading and dead
  int form = 0;
  std::unique_ptr<quelp_engine::StreamDecoder> decoder;
  uint64_t pos = 0;  // the next input byte it reads; dead: where it broke
  bool header = false;
  uint32_t announced = 0;
  uint16_t word = 0;  // the CRC form's, once seen
  bool direct = false;  // its data go out as they come
  bool first_told = false;  // the told stream at the input's start: never "no stream"
  bool padding = false;     // dead: decoded whole, with padding bits that are not zero
  std::vector<uint8_t> held;
  uint64_t made = 0;
  Ending ending = Ending::damaged;  // dead
  // tail: its bytes, from `bytes_at`
  std::vector<uint8_t> bytes;
  uint64_t bytes_at = 0;
};
using CandidateRef = std::unique_ptr<Candidate>;

int rank_of(const Candidate& c) {
  if (c.kind == Kind::tail) return 0;
  switch (c.ending) {
    case Ending::crc_mismatch:
      return 4;
    case Ending::damaged:
      return 3;
    case Ending::cut_short:
      return 2;
    default:
      return 1;
  }
}

Ending ending_of(Failure f) {
  switch (f) {
    case Failure::truncated:
      return Ending::cut_short;
    case Failure::crc_mismatch:
      return Ending::crc_mismatch;
    default:
      return Ending::damaged;
  }
}

}  // namespace

struct Walk::Impl {
  Options o;                 // this pass's options
  std::vector<int8_t> plan;  // the forms pass's streams, for the pass with them
  std::vector<uint8_t> in;  // input from `base` on
  uint64_t base = 0;
  bool ended = false;       // `last` given and every byte taken
  std::vector<CandidateRef> live;
  std::vector<std::pair<NodeRef, Ending>> complete;  // divisions that account for the whole input
  NodeRef settled;          // the deepest stream every candidate shares (null: none yet)
  std::vector<uint8_t> pending;  // settled data for the caller
  size_t pending_at = 0;
  std::vector<StreamFound> found;
  std::vector<std::unique_ptr<quelp_engine::StreamDecoder>> spare;
  std::vector<uint8_t> scratch = std::vector<uint8_t>(SCRATCH);
  Verdict v;
  bool done = false;
  // Reading the input again past the hold (Options::rereadable): once to
  // nowhere for the streams' forms, then with them, the data given before
  // not given again.
  enum class Pass { first, forms, with_forms } pass = Pass::first;
  Options asked;                 // the caller's options
  uint64_t given = 0;            // data handed out, over every pass
  uint64_t skip = 0;             // of the data, those the last pass gives again: dropped
  std::vector<Found> found_how;  // how the forms pass found each stream
  int failing_form = -1;         // the form of the reading the forms pass's verdict is
  Verdict forms_verdict;         // and that verdict

  uint64_t end() const { return base + in.size(); }
  uint64_t length() const { return o.length != UNKNOWN_LENGTH ? o.length : ended ? end() : UNKNOWN_LENGTH; }
  uint8_t byte_at(uint64_t at) const { return in[static_cast<size_t>(at - base)]; }

  void begin(Options options) {
    asked = options;
    pass = Pass::first;
    given = skip = 0;
    plan.clear();
    found_how.clear();
    failing_form = -1;
    start(std::move(options));
  }

  void start(Options options) {
    o = std::move(options);
    in.clear();
    base = 0;
    ended = false;
    for (auto& c : live) recycle(*c);
    live.clear();
    complete.clear();
    settled.reset();
    pending.clear();
    pending_at = 0;
    found.clear();
    v = {};
    done = false;
    auto s = std::make_unique<Candidate>();
    s->kind = Kind::start;
    live.push_back(std::move(s));
  }

  void recycle(Candidate& c) {
    if (c.decoder) spare.push_back(std::move(c.decoder));
  }

  // ---- Plausibility ----------------------------------------------------------

  // The reading's size could come out of the bytes the input has (or has
  // at least, while its length is not known).
  bool plausible(const Candidate& c) const {
    if (c.first_told) return true;
    if (!c.header) return false;
    const uint64_t have = (length() != UNKNOWN_LENGTH ? length() : end()) - c.at;
    return !quelp_engine::size_is_implausible(have, c.announced, c.form == 1);
  }
  // No input of the known length can hold it.
  bool refuted(const Candidate& c) const {
    return !c.first_told && c.header && length() != UNKNOWN_LENGTH && !plausible(c);
  }

  // ---- Starting streams --------------------------------------------------------

  std::vector<int> forms_for(const NodeRef& parent) const {
    if (!plan.empty()) {
      const uint64_t k = depth_of(parent);
      if (k < plan.size()) return {plan[static_cast<size_t>(k)]};
    }
    if (o.form >= 0 && plan.empty()) return {o.form};
    return {1, 0};
  }

  // Zeros from a start to a stream: empty streams of the forms allowed.
  bool zeros_allowed(uint64_t d) const {
    if (d == 0) return true;
    if (plan.empty() && o.form == 0) return d % 4 == 0;
    if (plan.empty() && o.form == 1) return d % 6 == 0;
    return d % 2 == 0 && d >= 4;
  }

  void spawn(const NodeRef& parent, uint64_t at, int form, std::vector<CandidateRef>& into) {
    const Node* data = last_with_data(parent);
    for (const auto* list : {&live, &into})
      for (const auto& c : *list)
        if (c->kind == Kind::reading && c->at == at && c->form == form && last_with_data(c->parent) == data) return;
    auto r = std::make_unique<Candidate>();
    r->kind = Kind::reading;
    r->parent = parent;
    r->at = r->pos = at;
    r->form = form;
    r->first_told = at == 0 && (o.form >= 0 || !plan.empty());
    if (!spare.empty()) {
      r->decoder = std::move(spare.back());
      spare.pop_back();
    } else {
      r->decoder = std::make_unique<quelp_engine::StreamDecoder>();
    }
    r->decoder->start(static_cast<int16_t>(form));
    into.push_back(std::move(r));
  }

  // A start: past its zeros, readings at each offset the zeros allow, and
  // the tail that stands while none of them is known to be a stream. False
  // while it waits for bytes.
  bool advance_start(Candidate& c, std::vector<CandidateRef>& into) {
    while (c.scan < end() && byte_at(c.scan) == 0) ++c.scan;
    if (c.scan == end()) {
      if (ended) finish_at_end(c);
      return false;
    }
    const uint64_t q = c.scan;
    const uint64_t from = std::max(c.at, q >= 5 ? q - 5 : 0);
    // A header of zeros only is an empty stream: the zeros stand for it.
    for (uint64_t s = from; s <= q; ++s)
      if (zeros_allowed(s - c.at))
        for (int form : forms_for(c.parent))
          if (s + header_of(form) > q) spawn(c.parent, s, form, into);
    if (c.parent) {
      c.kind = Kind::tail;
      c.bytes_at = std::max(c.at, base);  // a long run of zeros may be gone already
      c.bytes.assign(in.begin() + static_cast<ptrdiff_t>(c.bytes_at - base),
                     in.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(end(), c.at + TAIL_HELD) - base));
    } else {
      c.kind = Kind::dead;  // no tail before the first stream: gone below
      c.at = UINT64_MAX;
    }
    return true;
  }

  // A start at the input's end: the division is complete (after zeros, if
  // any), or the input holds no stream at all.
  void finish_at_end(Candidate& c) {
    if (c.parent) {
      complete.emplace_back(c.parent, c.scan == c.at ? Ending::clean : Ending::trailing_zeros);
      c.kind = Kind::dead;
      c.at = UINT64_MAX;
      return;
    }
    // The input is zeros only: empty streams, when there is room for one.
    const int told = !plan.empty() ? plan[0] : o.form;
    const uint64_t n = end();
    if (n != 0 && n >= header_of(told < 0 ? 0 : told)) {
      auto node = std::make_shared<Node>();
      node->s = {0, header_of(told < 0 ? (n == 6 ? 1 : 0) : told), 0, told < 0 ? (n == 6 ? 1 : 0) : told,
                 told < 0 ? Found::only_fit : Found::told, 0};
      complete.emplace_back(node, n == node->s.length ? Ending::clean : Ending::trailing_zeros);
      c.kind = Kind::dead;
      c.at = UINT64_MAX;
      return;
    }
    c.kind = Kind::dead;
    c.ending = Ending::cut_short;
    c.first_told = true;  // stands as the verdict
    c.at = 0;
    c.pos = n;
    c.form = told;
    v.empty = n == 0;
  }

  // ---- Readings ------------------------------------------------------------------

  bool sole_candidate(const Candidate& c) const { return live.size() == 1 && live[0].get() == &c; }

  void route(Candidate& c, const uint8_t* bytes, size_t n) {
    c.made += n;
    if (o.discard) return;
    std::vector<uint8_t>& to = c.direct ? pending : c.held;
    to.insert(to.end(), bytes, bytes + n);
  }

  // Decodes what the reading's bytes allow; false when it waits (for input,
  // or for the caller to take its data).
  bool advance_reading(Candidate& c, uint64_t horizon, uint8_t* out, size_t capacity, size_t& out_made,
                       std::vector<CandidateRef>& into) {
    using P = quelp_engine::StreamDecoder::Progress;
    bool moved = false;
    if (c.form == 1 && !c.header && c.at >= base && c.at + 2 <= end()) c.word = crc_word(in.data() + (c.at - base));
    for (;;) {
      if (c.direct && pending.size() - pending_at >= PENDING_MAX) return moved;
      const uint64_t until = std::min(end(), horizon);
      if (c.pos > until) return moved;  // ahead: the others catch up first
      const bool last = ended && until == end();
      // Straight into the caller's room when nothing waits before it.
      const bool straight = c.direct && !o.discard && skip == 0 && pending.size() == pending_at && out_made < capacity;
      uint8_t* to = straight ? out + out_made : scratch.data();
      const size_t room = straight ? capacity - out_made : scratch.size();
      size_t used = 0, made = 0;
      P progress = P::stopped;
      std::optional<Failure> failure;
      try {
        progress = c.decoder->run(in.data() + (c.pos - base), static_cast<size_t>(until - c.pos), used, to, room,
                                  made, last);
      } catch (const EngineFailure& f) {
        failure = f.kind;
      }
      c.pos += used;
      if (used != 0 || made != 0) moved = true;
      if (straight) {
        out_made += made;
        c.made += made;
      } else {
        route(c, to, made);
      }
      if (failure || progress == P::stopped) {
        die(c, failure ? ending_of(*failure) : Ending::damaged);
        return true;
      }
      if (progress == P::header_read) {
        c.header = true;
        c.announced = c.decoder->announced_size();
        if (refuted(c)) {
          drop(c);
          return true;
        }
        continue;
      }
      if (progress == P::done) {
        if (!c.decoder->padding_is_zero()) {
          c.padding = true;
          die(c, Ending::damaged);
          return true;
        }
        finish_stream(c, into);
        return true;
      }
      if (progress == P::needs_input) return moved;
      // output_full: the scratch is full, or the caller's room is.
      if (straight && out_made == capacity) return moved;
    }
  }

  void drop(Candidate& c) {
    recycle(c);
    c.kind = Kind::dead;
    c.at = UINT64_MAX;  // gone at the next sweep
    c.held.clear();
  }

  void die(Candidate& c, Ending ending) {
    recycle(c);
    c.kind = Kind::dead;
    c.ending = ending;
  }

  // A stream fitted: it joins the division, and a start follows it. Its
  // rival readings of the stream before it give up: two streams in a row
  // that fit are not chance.
  void finish_stream(Candidate& c, std::vector<CandidateRef>& into) {
    auto node = std::make_shared<Node>();
    node->parent = c.parent;
    node->depth = depth_of(c.parent) + 1;
    node->made = made_of(c.parent) + c.made;
    const Found how = o.form >= 0 || !plan.empty() ? Found::told : c.form == 1 ? Found::crc_matches : Found::only_fit;
    node->s = {c.at, c.decoder->consumed(), c.announced, c.form, how, c.word};
    node->held = std::move(c.held);
    if (c.direct) {
      node->settled = true;
      settled = node;
      found.push_back(node->s);
    }
    if (c.parent && node->s.size != 0) {
      const NodeRef& before = c.parent;
      for (auto& r : live)
        if (r.get() != &c && r->kind == Kind::reading && r->parent == before->parent && r->at == before->s.at)
          drop(*r);
    }
    recycle(c);
    auto s = std::make_unique<Candidate>();
    s->kind = Kind::start;
    s->parent = node;
    s->at = s->scan = node->end();
    into.push_back(std::move(s));
    c.kind = Kind::dead;
    c.at = UINT64_MAX;
  }

  // ---- Who can still be the verdict ----------------------------------------------

  // (reach, progress): where the candidate's last part starts, and how far
  // it got there: a reading's bytes decoded (the same whatever the chunks),
  // one more than nothing, so that a reading beats the tail at its offset.
  std::pair<uint64_t, uint64_t> reach(const Candidate& c) const {
    const uint64_t e = end_of(c.parent);
    switch (c.kind) {
      case Kind::start:
        return {e, 0};
      case Kind::reading:
        return plausible(c) ? std::pair{c.at, c.made + 1} : std::pair{e, uint64_t{0}};
      case Kind::tail:
        return {c.at, 0};
      case Kind::dead:
        return {c.at, c.ending == Ending::trailing_bytes || c.ending == Ending::resumes ? 0 : c.made + 1};
    }
    return {0, 0};
  }
  bool counts(const Candidate& c) const {
    if (c.at == UINT64_MAX) return false;
    if (c.kind == Kind::dead) return plausible(c);
    return c.kind != Kind::start || c.parent != nullptr;
  }

  // Dead candidates and tails that another has passed go; so do dead
  // readings that the length shows were no stream.
  void sweep() {
    for (auto& c : live) {
      if (c->at == UINT64_MAX) continue;
      if (c->kind == Kind::reading && refuted(*c)) drop(*c);
      if (c->kind == Kind::dead && refuted(*c)) drop(*c);
    }
    for (auto& d : live) {
      if (d->at == UINT64_MAX || (d->kind != Kind::dead && d->kind != Kind::tail)) continue;
      const auto key = reach(*d);
      for (auto& x : live) {
        if (x.get() == d.get() || !counts(*x)) continue;
        const auto other = reach(*x);
        const bool settled_part = x->kind == Kind::start || x->kind == Kind::reading;
        const bool passes = settled_part ? other > key
                                         : std::tuple(other.first, other.second, rank_of(*x)) >
                                               std::tuple(key.first, key.second, rank_of(*d));
        if (passes) {
          drop(*d);
          break;
        }
      }
    }
    std::erase_if(live, [](const CandidateRef& c) { return c->at == UINT64_MAX; });
  }

  // Streams that every candidate shares go out; a reading alone after
  // them, whose size the input can hold, then goes out as it decodes.
  void settle() {
    if (live.empty()) return;
    NodeRef common = live[0]->parent;
    for (const auto& c : live)
      while (!descends(common, c->parent)) common = common->parent;
    settle_to(common);
    if (live.size() == 1) {
      Candidate& c = *live[0];
      if (c.kind == Kind::reading && !c.direct && c.parent == settled && plausible(c)) {
        c.direct = true;
        if (!o.discard) pending.insert(pending.end(), c.held.begin(), c.held.end());
        c.held = {};
      }
    }
  }

  void settle_to(const NodeRef& to) {
    std::vector<Node*> path;
    for (Node* n = to.get(); n != nullptr && !n->settled; n = n->parent.get()) path.push_back(n);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      Node& n = **it;
      if (!o.discard) pending.insert(pending.end(), n.held.begin(), n.held.end());
      n.held = {};
      n.settled = true;
      found.push_back(n.s);
    }
    if (to) settled = to;
  }

  uint64_t held_now() const {
    uint64_t n = 0;
    for (const auto& c : live) {
      n += c->held.size();
      for (Node* p = c->parent.get(); p != nullptr && !p->settled; p = p->parent.get()) n += p->held.size();
    }
    return n;
  }

  // ---- The end --------------------------------------------------------------------

  // A tail at the input's end: the bytes are no stream, or streams start
  // again further on (damage).
  void resolve_tail(Candidate& t) {
    const uint64_t left = length() - t.bytes_at;
    t.kind = Kind::dead;
    t.ending = Ending::trailing_bytes;
    t.pos = t.at;
    t.first_told = true;  // stands as a verdict
    if (const uint64_t q = resumption(t.bytes, left)) {
      t.ending = Ending::resumes;
      t.announced = 0;
      t.made = t.bytes_at + q - t.at;  // where streams resume, from t.at
    }
  }

  // The first offset in `bytes` (which begin `left` bytes before the
  // input's end) where a stream fits and is followed by the end, zeros, or
  // another stream that fits; 0 when there is none in reach.
  uint64_t resumption(const std::vector<uint8_t>& bytes, uint64_t left) const {
    uint64_t budget = SEARCH_BUDGET;
    const size_t span = std::min(bytes.size(), SEARCH_SPAN);
    for (size_t q = 1; q < span && budget != 0; ++q)
      for (int form : {1, 0})
        if (fits_with_next(bytes, q, left, form, budget, true)) return q;
    return 0;
  }

  bool fits_with_next(const std::vector<uint8_t>& bytes, size_t q, uint64_t left, int form, uint64_t& budget,
                      bool look_further) const {
    if (q + header_of(form) > bytes.size()) return false;
    const quelp_form::Facts facts = quelp_form::facts_from(bytes.data() + q, std::min(HEADER_MOST, bytes.size() - q),
                                                           left - q, 0);
    if (!quelp_form::plausible(facts, form)) return false;
    quelp_form::MemoryReader reader{bytes.data() + q, bytes.size() - q};
    const quelp_form::MemberFit fit = quelp_form::member_fit(form, std::ref(reader));
    budget -= std::min(budget, fit.offered);
    if (!fit.ends || !fit.padding_zero || (form == 1 && !fit.crc_matched)) return false;
    const size_t e = q + static_cast<size_t>(fit.length);
    if (e == left || !look_further) return true;
    if (e >= bytes.size()) return false;
    if (std::all_of(bytes.begin() + static_cast<ptrdiff_t>(e), bytes.end(), [](uint8_t b) { return b == 0; }) &&
        bytes.size() == left)
      return true;
    return fits_with_next(bytes, e, left, 1, budget, false) || fits_with_next(bytes, e, left, 0, budget, false);
  }

  // Everything is resolved: one verdict, and the division's data out.
  void conclude() {
    decide();
    if (pass != Pass::with_forms) return;
    // The pass with the forms says how the forms pass found them, and
    // which form a failure was in (either, when both readings failed alike).
    for (size_t k = 0; k < found.size() && k < found_how.size(); ++k) found[k].found = found_how[k];
    if (v.ending == forms_verdict.ending) v.form = forms_verdict.form;
  }

  void decide() {
    done = true;
    if (!complete.empty()) {
      const auto& [node, ending] = complete[0];
      for (size_t k = 1; k < complete.size(); ++k)
        if (!same_data(node, complete[k].first)) {
          v.ending = Ending::ambiguous;
          v.streams = 0;
          return;
        }
      settle_to(node);
      v.ending = ending;
      v.streams = depth_of(node);
      return;
    }
    Candidate* best = nullptr;
    for (const auto& c : live) {
      if (c->kind != Kind::dead || c->at == UINT64_MAX || !plausible(*c)) continue;
      if (best == nullptr || std::tuple(reach(*c), rank_of(*c)) > std::tuple(reach(*best), rank_of(*best))) best = c.get();
    }
    if (best == nullptr) {
      v.ending = Ending::no_stream;
      return;
    }
    settle_to(best->parent);
    if (!o.discard) pending.insert(pending.end(), best->held.begin(), best->held.end());
    v.ending = best->ending;
    v.streams = depth_of(best->parent);
    v.at = best->at;
    v.form = best->form;
    if (best->kind == Kind::dead && best->ending != Ending::trailing_bytes && best->ending != Ending::resumes)
      failing_form = best->form;
    for (const auto& c : live)
      if (c.get() != best && c->kind == Kind::dead && c->at == best->at && c->ending == best->ending &&
          c->form != best->form && plausible(*c))
        v.form = -1;
    v.made = best->made;
    v.announced = best->announced;
    v.padding = best->padding;
    if (best->ending == Ending::trailing_bytes) {
      v.trailing = length() - best->at;
      v.form = -1;
    }
    if (best->ending == Ending::resumes) {
      v.resumes_at = best->at + best->made;
      v.form = -1;
      v.made = 0;
    }
  }

  bool same_data(const NodeRef& a, const NodeRef& b) const {
    if (last_with_data(a) == last_with_data(b)) return true;
    if (made_of(a) != made_of(b)) return false;
    if (o.discard) return true;
    return unsettled_data(a) == unsettled_data(b);
  }
  static std::vector<uint8_t> unsettled_data(const NodeRef& n) {
    std::vector<const Node*> path;
    for (const Node* p = n.get(); p != nullptr && !p->settled; p = p->parent.get()) path.push_back(p);
    std::vector<uint8_t> bytes;
    for (auto it = path.rbegin(); it != path.rend(); ++it) bytes.insert(bytes.end(), (*it)->held.begin(), (*it)->held.end());
    return bytes;
  }

  // ---- A round --------------------------------------------------------------------

  // Every candidate as far as the bytes go; true when any moved.
  bool advance(uint8_t* out, size_t capacity, size_t& out_made) {
    bool moved = false;
    std::vector<CandidateRef> born;
    // Readings keep step: none runs more than a round ahead of the one
    // furthest behind, so that a reading that the others refute is not
    // decoded far before they can.
    // A start is a reading about to begin, where it stands.
    uint64_t behind = UINT64_MAX;
    size_t readers = 0;
    for (const auto& c : live)
      if (c->kind == Kind::reading || c->kind == Kind::start) {
        behind = std::min(behind, c->kind == Kind::reading ? c->pos : c->scan);
        ++readers;
      }
    const uint64_t horizon = readers < 2 ? UINT64_MAX : behind + ROUND;
    for (size_t k = 0; k < live.size(); ++k) {
      Candidate& c = *live[k];
      if (c.at == UINT64_MAX) continue;
      if (c.kind == Kind::start) moved |= advance_start(c, born);
      else if (c.kind == Kind::reading) moved |= advance_reading(c, horizon, out, capacity, out_made, born);
    }
    for (auto& b : born) live.push_back(std::move(b));
    if (!born.empty()) moved = true;
    sweep();
    settle();
    return moved;
  }

  void take_in(const uint8_t* bytes, size_t n) {
    uint64_t need = end();
    for (const auto& c : live) {
      if (c->kind == Kind::reading) need = std::min(need, c->pos);
      if (c->kind == Kind::start) need = std::min(need, std::max(c->at, c->scan >= 5 ? c->scan - 5 : 0));
    }
    if (need - base >= INTAKE) {
      in.erase(in.begin(), in.begin() + static_cast<ptrdiff_t>(need - base));
      base = need;
    }
    in.insert(in.end(), bytes, bytes + n);
    for (auto& c : live)
      if (c->kind == Kind::tail && c->bytes.size() < TAIL_HELD)
        c->bytes.insert(c->bytes.end(), bytes, bytes + std::min<size_t>(n, TAIL_HELD - c->bytes.size()));
  }

  void hand_out(uint8_t* out, size_t capacity, size_t& out_made) {
    const size_t dropped = static_cast<size_t>(std::min<uint64_t>(skip, pending.size() - pending_at));
    pending_at += dropped;
    skip -= dropped;
    const size_t n = std::min(capacity - out_made, pending.size() - pending_at);
    if (n != 0) std::memcpy(out + out_made, pending.data() + pending_at, n);
    out_made += n;
    pending_at += n;
    if (pending_at == pending.size()) {
      pending.clear();
      pending_at = 0;
    }
  }

  // The forms stay open past the hold: the input again, to nowhere.
  Progress again_for_forms(size_t& in_used) {
    Options forms = asked;
    forms.discard = true;
    pass = Pass::forms;
    start(forms);
    in_used = 0;
    return Progress::rewind;
  }
  // The forms are known: the input again, with them; what the first pass
  // gave is not given again.
  Progress again_with_forms(size_t& in_used) {
    for (const StreamFound& f : found) {
      plan.push_back(static_cast<int8_t>(f.form));
      found_how.push_back(f.found);
    }
    // The failing stream, too: read in the one form its failure was found in.
    if (failing_form >= 0) plan.push_back(static_cast<int8_t>(failing_form));
    forms_verdict = v;
    pass = Pass::with_forms;
    start(asked);
    skip = given;
    in_used = 0;
    return Progress::rewind;
  }

  Progress run(const uint8_t* bytes, size_t in_size, size_t& in_used, uint8_t* out, size_t capacity, size_t& out_made,
               bool last) {
    in_used = 0;
    out_made = 0;
    for (;;) {
      hand_out(out, capacity, out_made);
      if (pending.size() != pending_at) return Progress::output_full;
      if (done && pass == Pass::forms) return again_with_forms(in_used);
      if (done) return Progress::done;
      bool moved = false;
      if (in_used < in_size) {
        const size_t n = std::min(INTAKE, in_size - in_used);
        take_in(bytes + in_used, n);
        in_used += n;
        moved = true;
      }
      ended = last && in_used == in_size;
      moved |= advance(out, capacity, out_made);
      if (pending.size() != pending_at && out_made == capacity) return Progress::output_full;
      // (With the forms known, a reading is held only until its size is
      // shown to fit: the hold is the first passes'.)
      if (!o.discard && pass != Pass::with_forms && held_now() > o.hold_limit) {
        if (asked.rereadable && pass == Pass::first) return again_for_forms(in_used);
        v = {};
        v.ending = Ending::unsettled;
        v.held = held_now();
        v.streams = depth_of(settled);
        done = true;
        continue;
      }
      if (!moved && in_used == in_size && !ended) return Progress::needs_input;
      if (ended && !moved) {
        // Nothing moves at the end: the tails that still stand look for
        // streams further on, and what stands is all there is.
        // (A division that accounts for the whole input beats every tail.)
        for (auto& c : live)
          if (c->kind == Kind::tail && complete.empty()) resolve_tail(*c);
        sweep();
        conclude();
      }
    }
  }

};

Walk::Walk() : impl_(std::make_unique<Impl>()) { impl_->begin({}); }
Walk::~Walk() = default;
void Walk::start(Options options) { impl_->begin(std::move(options)); }
Walk::Progress Walk::run(const uint8_t* in, size_t in_size, size_t& in_used, uint8_t* out, size_t capacity,
                         size_t& out_made, bool last) {
  const Progress progress = impl_->run(in, in_size, in_used, out, capacity, out_made, last);
  impl_->given += out_made;
  return progress;
}
const Verdict& Walk::verdict() const { return impl_->v; }
const std::vector<StreamFound>& Walk::streams() const { return impl_->found; }
std::vector<int8_t> Walk::plan() const {
  std::vector<int8_t> forms;
  forms.reserve(impl_->found.size());
  for (const StreamFound& s : impl_->found) forms.push_back(static_cast<int8_t>(s.form));
  return forms;
}

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;
constexpr size_t ROOM = 256 * 1024;

}  // namespace

WalkResult walk_input(const Rereadable& input, Options options, const Sink& sink) {
  WalkResult r;
  options.discard = options.discard || !sink;
  options.rereadable = true;
  const auto walk = std::make_unique<Walk>();
  walk->start(options);
  input.rewind();
  std::vector<uint8_t> chunk(READ_CHUNK), room(ROOM);
  size_t have = 0, at = 0;
  bool ended = false;
  for (;;) {
    if (at == have && !ended) {
      have = input.read(chunk.data(), chunk.size());
      at = 0;
      ended = have == 0;
      if (ended && input.failed()) {
        r.read_failed = true;
        return r;
      }
    }
    size_t used = 0, made = 0;
    const auto progress = walk->run(chunk.data() + at, have - at, used, room.data(), room.size(), made, ended);
    at += used;
    if (sink && made != 0 && !sink(room.data(), made)) {
      r.sink_failed = true;
      return r;
    }
    if (progress == Walk::Progress::done) break;
    if (progress == Walk::Progress::rewind) {
      input.rewind();
      have = at = 0;
      ended = false;
    }
  }
  r.verdict = walk->verdict();
  r.streams = walk->streams();
  return r;
}

Verdict walk_memory(const uint8_t* data, size_t size, Options options, std::vector<uint8_t>* out,
                    std::vector<StreamFound>* streams) {
  if (options.length == UNKNOWN_LENGTH) options.length = size;
  size_t at = 0;
  const Rereadable input{[&](uint8_t* to, size_t n) {
                           const size_t take = std::min(n, size - at);
                           if (take != 0) std::memcpy(to, data + at, take);
                           at += take;
                           return take;
                         },
                         [&] { at = 0; }};
  Sink sink;
  if (out != nullptr) sink = [out](const uint8_t* bytes, size_t n) {
    out->insert(out->end(), bytes, bytes + n);
    return true;
  };
  WalkResult r = walk_input(input, std::move(options), sink);
  if (streams != nullptr) *streams = std::move(r.streams);
  return r.verdict;
}

}  // namespace quelp_walk
