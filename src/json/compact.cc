// The compact sink: writes the writer's text of what the grammar reads as it goes, over the
// input it has read: the writer's text of what was read is never longer than its input, but for
// a double whose text grows (1e5 is written 100000.0), and such a document alone moves its text to
// a block of its own. Input that is compact already is written onto itself. Members are written
// in text order; an object whose keys are not already in ascending order, or that repeats a key,
// has its members moved into order when it closes.
#include "json/compact.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "json/grammar.h"
#include "json/member_order.h"
#include "json/number_write.h"

namespace quelt {
namespace json_detail {
namespace {

// Once the text has a block of its own, room for the rest of the input plus this much is kept
// at all times, which covers the next double's text.
constexpr size_t kSlack = kDoubleTextRoom + 24;

// Members note their offsets in 32 bits. A text that long is some thousand times what a browser
// may send.
constexpr size_t kMaxOutput = UINT32_MAX;

// A member of an object still open or being closed, in sixteen bytes: a flat object of millions
// of members keeps one per member while it is open. Offsets are into the output, which may move
// as it grows, and which never reaches 4 GiB.
struct Member {
  uint32_t start;     // the key's opening quotation mark
  uint32_t length;    // of key, ':' and value; known once the object closes
  uint32_t value_at;  // from `start`; the key's text lies between
  uint32_t stored;    // where the key store holds the key's bytes, or kNotStored
};

// A key is stored when it was written with an escape: escapes do not sort like the bytes they
// stand for. Each stored key is its size (four bytes) and its bytes.
constexpr uint32_t kNotStored = UINT32_MAX;

// The members of the open objects, outermost first. Grown by realloc: a large block then grows in
// place or by remapping, and is never held twice while it grows.
class MemberStack {
 public:
  MemberStack() = default;
  MemberStack(const MemberStack&) = delete;
  MemberStack& operator=(const MemberStack&) = delete;
  ~MemberStack() { std::free(data_); }

  size_t size() const { return size_; }
  Member* data() { return data_; }
  const Member& back() const { return data_[size_ - 1]; }
  void shrink_to(size_t n) { size_ = n; }

  bool push_back(const Member& m) {
    if (size_ == capacity_) {
      const size_t grown = capacity_ < 64 ? 64 : capacity_ + capacity_ / 2;
      void* moved = std::realloc(static_cast<void*>(data_), grown * sizeof(Member));
      if (moved == nullptr) throw std::bad_alloc();
      data_ = static_cast<Member*>(moved);
      capacity_ = grown;
    }
    data_[size_++] = m;
    return true;
  }

 private:
  Member* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class CompactSink;

// What member ordering needs of the compact text's members.
struct CompactKeys {
  // The text moves as objects close, so a remembered key holds its own bytes: keys of up to 47
  // bytes, enough for the records that repeat in the feeds measured (docs/performance.md).
  struct RawKey {
    unsigned char size;
    char bytes[47];
  };

  const CompactSink* sink;

  std::string_view key(const Member& m) const;
  bool less(const Member& a, const Member& b) const {
    return compare_key_bytes(key(a), key(b)) < 0;
  }
  uint64_t prefix(const Member& m) const { return key_prefix_of(key(m)); }
  static void drop(Member&) {}
  bool rememberable(const Member& m) const { return key(m).size() <= sizeof RawKey::bytes; }
  RawKey raw_key(const Member& m) const {
    const std::string_view k = key(m);
    RawKey raw{};
    raw.size = static_cast<unsigned char>(k.size());
    std::memcpy(raw.bytes, k.data(), k.size());
    return raw;
  }
  bool same_key(const Member& m, const RawKey& raw) const {
    const std::string_view k = key(m);
    return k.size() == raw.size && std::memcmp(k.data(), raw.bytes, k.size()) == 0;
  }
};

class CompactSink {
 public:
  static constexpr bool kConvertsEveryNumber = false;
  static constexpr bool kTakesEscapesAsWritten = true;

  struct Frame {
    size_t open;  // the '{' in the output
    size_t base;  // the object's first member on the stack
    size_t stored_base;
    bool ordered;
    bool top;
  };

  // Takes the block that holds the input; the text is written over it.
  CompactSink(platform::ByteBlock& text, size_t size, std::string_view left_out,
              std::string_view look_up)
      : input_block_(std::move(text)),
        input_(input_block_.data, size),
        in_begin_(reinterpret_cast<const unsigned char*>(input_.data())),
        in_end_(in_begin_ + size),
        left_out_(left_out),
        look_up_(look_up) {}

  CompactSink(const CompactSink&) = delete;
  CompactSink& operator=(const CompactSink&) = delete;

  bool run(CompactObject& result) {
    if (input_.size() + kSlack > kMaxOutput) return false;
    out_ = input_block_.data;
    result_ = &result;
    const bool ok = scan_json(input_, Utf8::check, TopValue::object, *this);
    result.block = std::move(in_place_ ? input_block_ : own_block_);
    result.size = size_;
    return ok;
  }

  std::string_view key_of(const Member& member) const {
    if (member.stored == kNotStored) return {out_ + member.start + 1, member.value_at - 3};
    uint32_t size;
    std::memcpy(&size, stored_keys_.data() + member.stored, 4);
    return {stored_keys_.data() + member.stored + 4, size};
  }

  bool literal(Literal which) {
    constexpr std::string_view kWords[] = {"null", "false", "true"};
    const std::string_view word = kWords[static_cast<int>(which)];
    std::memcpy(out_ + size_, word.data(), word.size());
    size_ += word.size();
    return true;
  }

  // Integers are written as they were read: the grammar leaves them no other spelling.
  // Inline in both forms of the scanner (grammar.h says why).
  [[gnu::always_inline]] bool number(const NumberRead& n, const unsigned char* text) {
    if (n.kind != NumberKind::floating) return integer_text(text, n.end);
    double d;
    std::memcpy(&d, &n.bits, sizeof d);
    // Written where it goes when even the longest text fits: behind the input still to be read,
    // or in the text's own block, whose room is then restored.
    const size_t free =
        in_place_ ? static_cast<size_t>(n.end - in_begin_) - size_ : capacity_ - size_;
    if (free >= kDoubleTextRoom) {
      size_ = static_cast<size_t>(write_double(out_ + size_, d) - out_);
      return in_place_ || make_room(0, n.end);
    }
    char digits[kDoubleTextRoom];
    const auto written = static_cast<size_t>(write_double(digits, d) - digits);
    if (!make_room(written, n.end)) return false;
    std::memcpy(out_ + size_, digits, written);
    size_ += written;
    return true;
  }

  // Copied without being read: the bulk of a file sent as an array of byte values, which in
  // compact input is where it stands already.
  bool integer_text(const unsigned char* text, const unsigned char* end) {
    const size_t n = static_cast<size_t>(end - text);
    put(text, n);
    return true;
  }

  bool integer_run(const unsigned char* begin, const unsigned char* end) {
    put(begin, static_cast<size_t>(end - begin));
    return true;
  }

  // Writes the content before the escape, then the escape in the writer's form. A key's bytes
  // also go to the key store.
  [[gnu::always_inline]] bool escape(const unsigned char* run, const unsigned char* at,
                                     uint32_t code_point, bool first, bool key) {
    if (first) {
      string_start_ = size_;
      out_[size_++] = '"';
      if (key && !start_stored_key()) return false;
    }
    const size_t n = static_cast<size_t>(at - run);
    // Stored before the copy, which may overwrite the run.
    if (key) stored_keys_.append(reinterpret_cast<const char*>(run), n);
    put(run, n);
    char* o = out_ + size_;
    char* const decoded = o;
    size_t decoded_size;
    if (code_point < 0x80 && needs_escape(static_cast<unsigned char>(code_point))) {
      o = write_escape(o, static_cast<unsigned char>(code_point));
      decoded_size = 0;
    } else {
      decoded_size = encode_utf8(code_point, o);
      o += decoded_size;
    }
    size_ = static_cast<size_t>(o - out_);
    if (key) {
      if (decoded_size != 0) {
        stored_keys_.append(decoded, decoded_size);
      } else {
        stored_keys_.push_back(static_cast<char>(code_point));
      }
    }
    return true;
  }

  bool string(const unsigned char* run, const unsigned char* close, bool escaped) {
    if (!escaped) out_[size_++] = '"';
    put(run, static_cast<size_t>(close - run));
    out_[size_++] = '"';
    return true;
  }

  bool key(Frame& frame, const unsigned char* run, const unsigned char* close, bool escaped) {
    Member member{};
    member.stored = kNotStored;
    if (escaped) {
      member.start = static_cast<uint32_t>(string_start_);
      stored_keys_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(close - run));
      const size_t at = stored_key_at_;
      if (stored_keys_.size() - at - 4 > UINT32_MAX) return false;
      const auto size = static_cast<uint32_t>(stored_keys_.size() - at - 4);
      std::memcpy(stored_keys_.data() + at, &size, 4);
      member.stored = static_cast<uint32_t>(at);
    } else {
      member.start = static_cast<uint32_t>(size_);
    }
    string(run, close, escaped);
    out_[size_++] = ':';
    member.value_at = static_cast<uint32_t>(size_ - member.start);
    if (frame.ordered && members_.size() > frame.base &&
        !CompactKeys{this}.less(members_.back(), member)) {
      frame.ordered = false;
    }
    return members_.push_back(member);
  }

  bool array_begin(Frame&) {
    out_[size_++] = '[';
    return true;
  }
  void array_next(Frame&) { out_[size_++] = ','; }
  bool array_end(Frame&) {
    out_[size_++] = ']';
    return true;
  }

  bool object_begin(Frame& frame) {
    frame.open = size_;
    frame.base = members_.size();
    frame.stored_base = stored_keys_.size();
    frame.ordered = true;
    // The grammar was asked for an object at the top: the first to open is that one.
    frame.top = !top_seen_;
    top_seen_ = true;
    out_[size_++] = '{';
    return true;
  }
  void object_next(Frame&) { out_[size_++] = ','; }
  bool object_end(Frame& frame) {
    close_object(frame);
    members_.shrink_to(frame.base);
    stored_keys_.resize(frame.stored_base);
    out_[size_++] = '}';
    return true;
  }

 private:
  // The key store's entry for the key being written: its size is set when the key ends.
  bool start_stored_key() {
    if (stored_keys_.size() > UINT32_MAX - 4) return false;
    stored_key_at_ = stored_keys_.size();
    stored_keys_.append(4, '\0');
    return true;
  }

  // Appends `n` bytes of input (read already) to the output. Behind the input they may overlap
  // it; in compact input they are where they belong.
  void put(const unsigned char* bytes, size_t n) {
    char* o = out_ + size_;
    const auto* from = reinterpret_cast<const char*>(bytes);
    size_ += n;
    if (o == from) return;
    // Most runs are short: 32 bytes are copied without a call where they may be read, and where
    // writing them clobbers nothing still to be read.
    if (n <= 32 && in_end_ - bytes >= 32 && (!in_place_ || from - o >= 32)) {
      char piece[32];
      std::memcpy(piece, from, 32);
      std::memcpy(o, piece, 32);
      return;
    }
    std::memmove(o, from, n);
  }

  // Room for `n` bytes of output that may be longer than the input they stand for, where the
  // input goes on at `next`. Over the input, the output must stay behind it; where it would not,
  // the text moves to a block of its own, which then keeps room for the rest of the input too.
  bool make_room(size_t n, const unsigned char* next) {
    if (in_place_ && size_ + n <= static_cast<size_t>(next - in_begin_)) return true;
    const size_t need = size_ + n + static_cast<size_t>(in_end_ - next) + kSlack;
    if (!in_place_ && capacity_ >= need) return true;
    if (need > kMaxOutput) return false;
    if (in_place_) {
      own_block_ = platform::allocate_bytes(need);
      if (own_block_.data == nullptr) throw std::bad_alloc();
      std::memcpy(own_block_.data, out_, size_);
      in_place_ = false;
    } else if (!platform::grow_bytes(own_block_, std::max(need, capacity_ + capacity_ / 2),
                                     size_)) {
      throw std::bad_alloc();
    }
    out_ = own_block_.data;
    capacity_ = own_block_.capacity;
    return true;
  }

  int compare_key(const Member& m, std::string_view key) const {
    return compare_key_bytes(key_of(m), key);
  }

  // Members base.. of the object opened at `open` are all written; the closing brace is not.
  void close_object(const Frame& frame) {
    const size_t n = members_.size() - frame.base;
    Member* m = members_.data() + frame.base;
    for (size_t i = 0; i < n; ++i) {
      const size_t end = i + 1 < n ? m[i + 1].start - 1 : size_;
      m[i].length = static_cast<uint32_t>(end - m[i].start);
    }
    if (!frame.top) {
      // A record like one seen before moves its members by the order found then.
      if (!frame.ordered) {
        size_t kept;
        const uint32_t* order = order_.reorder_unless_remembered(m, n, CompactKeys{this}, &kept);
        arrange(frame.open + 1, m, kept, order);
      }
      return;
    }
    bool drop_left_out = false;
    for (size_t i = 0; i < n && !drop_left_out; ++i) {
      drop_left_out = compare_key(m[i], left_out_) == 0;
    }
    size_t kept = n;
    if (!frame.ordered || drop_left_out) {
      if (!frame.ordered) kept = order_.reorder(m, n, CompactKeys{this});
      if (drop_left_out) {
        kept = static_cast<size_t>(std::remove_if(m, m + kept,
                                                  [this](const Member& member) {
                                                    return compare_key(member, left_out_) == 0;
                                                  }) -
                                   m);
      }
      // The gap and the looked-up value are found by the members' new starts.
      arrange(frame.open + 1, m, kept, nullptr);
      size_t at = frame.open + 1;
      for (size_t i = 0; i < kept; ++i) {
        m[i].start = static_cast<uint32_t>(at);
        at += m[i].length + 1;
      }
    }
    note_top(*result_, frame.open, m, kept);
  }

  // Moves the `n` members into place from `first` on, separated by commas, and ends the output
  // after them: in the order they are given, or the order's (the text position of each in key
  // order). Their starts are left as they were. The largest member moves within the output; the
  // others are gathered in order, with their commas, in the scratch buffer, the ones before the
  // largest and the ones after it, and each of those two runs goes back in one copy: a large value
  // costs no second copy of itself, and a small member no second call.
  void arrange(size_t first, const Member* given, size_t n, const uint32_t* order) {
    const auto m = [given, order](size_t i) -> const Member& {
      return order != nullptr ? given[order[i]] : given[i];
    };
    if (n == 0) {
      size_ = first;
      return;
    }
    size_t largest = 0;
    size_t others = 0;
    for (size_t i = 0; i < n; ++i) {
      others += m(i).length;
      if (m(i).length > m(largest).length) largest = i;
    }
    others -= m(largest).length;
    // And a comma between each two members, and room for a copy of 32 bytes at the end.
    const size_t need = others + n - 1 + 32;
    if (scratch_size_ < need) {
      scratch_.reset(new char[need]);  // left uninitialised: it is written before it is read
      scratch_size_ = need;
    }
    char* const gathered = scratch_.get();
    // Most members are short: 32 bytes are copied without a call where they may be read.
    const size_t readable = in_place_ ? input_block_.capacity : capacity_;
    const auto gather = [this, gathered, readable](size_t at, const Member& member) {
      const char* from = out_ + member.start;
      if (member.length <= 32 && readable - member.start >= 32) {
        char piece[32];
        std::memcpy(piece, from, 32);
        std::memcpy(gathered + at, piece, 32);
      } else {
        std::memcpy(gathered + at, from, member.length);
      }
      return at + member.length;
    };
    size_t at = 0;
    for (size_t i = 0; i < largest; ++i) {
      at = gather(at, m(i));
      gathered[at++] = ',';
    }
    const size_t before = at;
    for (size_t i = largest + 1; i < n; ++i) {
      gathered[at++] = ',';
      at = gather(at, m(i));
    }
    const size_t largest_at = first + before;
    std::memmove(out_ + largest_at, out_ + m(largest).start, m(largest).length);
    std::memcpy(out_ + first, gathered, before);
    std::memcpy(out_ + largest_at + m(largest).length, gathered + before, at - before);
    size_ = largest_at + m(largest).length + (at - before);
  }

  void note_top(CompactObject& top, size_t open, const Member* m, size_t n) const {
    size_t before = 0;
    while (before < n && compare_key(m[before], left_out_) < 0) ++before;
    top.gap = before == 0 ? open + 1 : size_t{m[before - 1].start} + m[before - 1].length;
    top.members_before_gap = before > 0;
    top.members_after_gap = before < n;
    for (size_t i = 0; i < n; ++i) {
      if (compare_key(m[i], look_up_) == 0) {
        top.looked_up_begin = size_t{m[i].start} + m[i].value_at;
        top.looked_up_end = size_t{m[i].start} + m[i].length;
      }
    }
  }

  platform::ByteBlock input_block_;  // the output too, while in_place_
  const std::string_view input_;
  const unsigned char* const in_begin_;
  const unsigned char* const in_end_;
  std::string_view left_out_;
  std::string_view look_up_;
  CompactObject* result_ = nullptr;
  bool in_place_ = true;
  platform::ByteBlock own_block_;  // the output once it has moved out of the input
  char* out_ = nullptr;            // the output's bytes
  size_t size_ = 0;
  size_t capacity_ = 0;       // of own_block_
  size_t string_start_ = 0;   // the opening quotation mark of the string being written
  size_t stored_key_at_ = 0;  // the key store's entry for the key being written
  bool top_seen_ = false;
  MemberStack members_;
  std::string stored_keys_;
  MemberOrder<Member, CompactKeys> order_;
  std::unique_ptr<char[]> scratch_;
  size_t scratch_size_ = 0;
};

std::string_view CompactKeys::key(const Member& m) const { return sink->key_of(m); }

}  // namespace
}  // namespace json_detail

// The sink throws when memory runs out, so that running out is told apart from bytes that are no
// JSON object.
std::optional<CompactObject> compact_object(platform::ByteBlock text, size_t size,
                                            std::string_view left_out, std::string_view look_up,
                                            CompactFailure* failure) {
  CompactObject result;
  try {
    json_detail::CompactSink sink(text, size, left_out, look_up);
    if (!sink.run(result)) {
      if (failure != nullptr) *failure = CompactFailure::invalid;
      return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    if (failure != nullptr) *failure = CompactFailure::no_memory;
    return std::nullopt;
  }
  return result;
}

std::optional<CompactObject> compact_object(std::string_view bytes, std::string_view left_out,
                                            std::string_view look_up, CompactFailure* failure) {
  platform::ByteBlock text = platform::allocate_bytes(std::max<size_t>(bytes.size(), 1));
  if (text.data == nullptr) {
    if (failure != nullptr) *failure = CompactFailure::no_memory;
    return std::nullopt;
  }
  if (!bytes.empty()) std::memcpy(text.data, bytes.data(), bytes.size());
  return compact_object(std::move(text), bytes.size(), left_out, look_up, failure);
}

FilledGap fill_gap(const CompactObject& object, std::string_view key, std::string_view value) {
  FilledGap filled;
  const std::string_view text = object.text();
  filled.head = text.substr(0, object.gap);
  filled.tail = text.substr(object.gap);
  std::string& member = filled.member;
  member.reserve(key.size() + value.size() + 5);
  if (object.members_before_gap) member += ',';
  member += '"';
  member += key;
  member += "\":";
  member += value;
  if (!object.members_before_gap && object.members_after_gap) member += ',';
  return filled;
}

}  // namespace quelt
