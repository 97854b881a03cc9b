// The compactor: one pass over the input that checks it by the reader's rules and writes the
// writer's text as it goes. Members are written in text order; an object whose keys are not
// already in ascending order, or that repeats a key, has its members moved into order when it
// closes.
#include "json/compact.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "json/number_read.h"
#include "json/number_write.h"
#include "json/string_escapes.h"
#include "json/words.h"

namespace quelt {
namespace json_detail {
namespace {

constexpr int kDepthBudget = 128;

// The output never outgrows the input consumed except where a double's text is longer than the
// number read (1e5 is written 100000.0). Room for the rest of the input plus this much is kept at
// all times, which covers write_double's scratch bytes and the caller's spare byte.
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

// A key is stored when its text holds an escape: escapes do not sort like the bytes they stand
// for. Each stored key is its size (four bytes) and its bytes.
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

class Compactor {
 public:
  Compactor(std::string_view input, std::string_view left_out, std::string_view look_up)
      : p_(reinterpret_cast<const unsigned char*>(input.data())),
        end_(p_ + input.size()),
        left_out_(left_out),
        look_up_(look_up) {}

  Compactor(const Compactor&) = delete;
  Compactor& operator=(const Compactor&) = delete;

  bool run(CompactObject& result) {
    const size_t room = static_cast<size_t>(end_ - p_) + kSlack;
    if (room > kMaxOutput) return false;
    block_ = platform::allocate_bytes(room);
    if (block_.data == nullptr) throw std::bad_alloc();
    out_ = block_.data;
    capacity_ = block_.capacity;
    bool ok = false;
    skip_white_space();
    if (p_ != end_ && *p_ == '{') {
      ok = parse_object(&result);
      skip_white_space();
      ok = ok && p_ == end_;
    }
    result.block = std::move(block_);
    result.size = size_;
    return ok;
  }

 private:
  void skip_white_space() { p_ = json_detail::skip_white_space(p_, end_); }

  void put(char c) { out_[size_++] = c; }

  // Restores the room the output must have after a text longer than its input was written.
  bool keep_room() {
    const size_t need = size_ + static_cast<size_t>(end_ - p_) + kSlack;
    if (capacity_ >= need) return true;
    if (need > kMaxOutput) return false;
    if (!platform::grow_bytes(block_, std::max(need, capacity_ + capacity_ / 2), size_)) {
      throw std::bad_alloc();
    }
    out_ = block_.data;
    capacity_ = block_.capacity;
    return true;
  }

  bool parse_value() {
    switch (*p_) {
      case '{':
        return parse_object(nullptr);
      case '[':
        return parse_array();
      case '"': {
        bool escaped;
        return parse_string(escaped);
      }
      case 't':
        return parse_literal("true", 4);
      case 'f':
        return parse_literal("false", 5);
      case 'n':
        return parse_literal("null", 4);
      default:
        return parse_number();
    }
  }

  bool parse_literal(const char* word, size_t n) {
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    std::memcpy(out_ + size_, word, n);
    size_ += n;
    p_ += n;
    return true;
  }

  // Integers are written as they were read: the grammar leaves them no other spelling.
  bool parse_number() {
    if (short_integer()) return true;
    if (*p_ != '-' && !is_digit(*p_)) return false;
    NumberRead number = read_number(p_, end_);
    if (number.end == nullptr) return false;
    if (number.tag != kDouble) {
      const size_t n = static_cast<size_t>(number.end - p_);
      std::memcpy(out_ + size_, p_, n);
      size_ += n;
      p_ = number.end;
      return true;
    }
    double d;
    std::memcpy(&d, &number.bits, sizeof d);
    size_ = static_cast<size_t>(write_double(out_ + size_, d) - out_);
    p_ = number.end;
    return keep_room();
  }

  // An integer of up to 18 digits, which any representation holds, copied without being read:
  // the bulk of a file sent as an array of byte values. False, with nothing consumed, for anything
  // else (-0 is a double, and a fraction or an exponent makes one).
  bool short_integer() {
    const unsigned char* p = p_;
    const unsigned char* digits = p + (*p == '-' ? 1 : 0);
    if (digits == end_ || !is_digit(*digits)) return false;
    const unsigned char* e = digits + 1;
    if (*digits == '0') {
      if (digits != p) return false;
    } else {
      while (e < end_ && is_digit(*e) && e - digits < 19) ++e;
    }
    const size_t n = static_cast<size_t>(e - p);
    if (e - digits > 18) return false;
    if (e < end_ && (*e == '.' || (*e | 0x20) == 'e' || is_digit(*e))) return false;
    // A fixed-size copy where the input allows: the output always has the room.
    if (end_ - p >= 16 && n <= 16) {
      std::memcpy(out_ + size_, p, 16);
    } else {
      std::memcpy(out_ + size_, p, n);
    }
    size_ += n;
    p_ = e;
    return true;
  }

  bool parse_array() {
    if (--depth_budget_ == 0) return false;
    ++p_;
    put('[');
    skip_white_space();
    if (p_ == end_) return false;
    if (*p_ != ']') {
      for (;;) {
        if (!parse_value()) return false;
        skip_white_space();
        if (p_ == end_) return false;
        if (*p_ != ',') break;
        ++p_;
        put(',');
        skip_white_space();
        if (p_ == end_) return false;
      }
      if (*p_ != ']') return false;
    }
    ++p_;
    put(']');
    ++depth_budget_;
    return true;
  }

  // `top` is the result when this is the top-level object.
  bool parse_object(CompactObject* top) {
    if (--depth_budget_ == 0) return false;
    ++p_;
    const size_t open = size_;
    put('{');
    skip_white_space();
    if (p_ == end_) return false;
    const size_t base = members_.size();
    const size_t stored_base = stored_keys_.size();
    bool ordered = true;
    if (*p_ != '}') {
      for (;;) {
        if (p_ == end_ || *p_ != '"') return false;
        Member member{};
        member.start = static_cast<uint32_t>(size_);
        bool escaped;
        if (!parse_string(escaped)) return false;
        if (!note_key(member, escaped)) return false;
        if (members_.size() > base && ordered && !key_less(members_.back(), member)) {
          ordered = false;
        }
        skip_white_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        put(':');
        skip_white_space();
        if (p_ == end_) return false;
        member.value_at = static_cast<uint32_t>(size_ - member.start);
        if (!members_.push_back(member)) return false;
        if (!parse_value()) return false;
        skip_white_space();
        if (p_ == end_) return false;
        if (*p_ != ',') break;
        ++p_;
        put(',');
        skip_white_space();
      }
      if (*p_ != '}') return false;
    }
    ++p_;
    close_object(open, base, ordered, top);
    members_.shrink_to(base);
    stored_keys_.resize(stored_base);
    put('}');
    ++depth_budget_;
    return true;
  }

  // The key just written at member.start. Its text is its bytes unless the writer escaped one of
  // them; then the bytes are decoded into the key store, since escapes do not sort like the bytes
  // they stand for.
  bool note_key(Member& member, bool escaped) {
    const size_t text = member.start + 1;
    const size_t text_size = size_ - 1 - text;
    // The quotation marks and the colon that follows.
    member.value_at = static_cast<uint32_t>(text_size + 3);
    member.stored = kNotStored;
    if (!escaped) return true;
    const size_t at = stored_keys_.size();
    if (at > UINT32_MAX - 4 - text_size) return false;
    stored_keys_.append(4, '\0');  // the size, set below
    const char* q = out_ + text;
    const char* e = q + text_size;
    while (q < e) {
      if (*q != '\\') {
        stored_keys_.push_back(*q++);
        continue;
      }
      const char c = q[1];
      q += 2;
      if (c == 'u') {  // \u00XX, the writer's only long form
        stored_keys_.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(q[2])) * 16 +
                                                 hex_value(static_cast<unsigned char>(q[3]))));
        q += 4;
        continue;
      }
      // The short forms, and '"' and '\\' for themselves.
      constexpr std::string_view kLetters = "btnfr";
      constexpr std::string_view kBytes = "\b\t\n\f\r";
      const size_t letter = kLetters.find(c);
      stored_keys_.push_back(letter == std::string_view::npos ? c : kBytes[letter]);
    }
    const auto size = static_cast<uint32_t>(stored_keys_.size() - at - 4);
    std::memcpy(stored_keys_.data() + at, &size, 4);
    member.stored = static_cast<uint32_t>(at);
    return true;
  }

  std::string_view key_of(const Member& member) const {
    if (member.stored == kNotStored) return {out_ + member.start + 1, member.value_at - 3};
    uint32_t size;
    std::memcpy(&size, stored_keys_.data() + member.stored, 4);
    return {stored_keys_.data() + member.stored + 4, size};
  }

  bool key_less(const Member& a, const Member& b) const { return compare_key(a, key_of(b)) < 0; }

  // Keys are mostly short: compared inline, eight bytes at a time, rather than through memcmp.
  int compare_key(const Member& m, std::string_view key) const {
    const std::string_view k = key_of(m);
    const size_t n = std::min(k.size(), key.size());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const uint64_t x = load_be(k.data() + i);
      const uint64_t y = load_be(key.data() + i);
      if (x != y) return x < y ? -1 : 1;
    }
    for (; i < n; ++i) {
      const auto x = static_cast<unsigned char>(k[i]);
      const auto y = static_cast<unsigned char>(key[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return k.size() < key.size() ? -1 : k.size() > key.size() ? 1 : 0;
  }

  // Members base.. of the object opened at `open` are all written; the closing brace is not.
  void close_object(size_t open, size_t base, bool ordered, CompactObject* top) {
    const size_t n = members_.size() - base;
    Member* m = members_.data() + base;
    for (size_t i = 0; i < n; ++i) {
      const size_t end = i + 1 < n ? m[i + 1].start - 1 : size_;
      m[i].length = static_cast<uint32_t>(end - m[i].start);
    }
    bool drop_left_out = false;
    if (top != nullptr) {
      for (size_t i = 0; i < n && !drop_left_out; ++i) {
        drop_left_out = compare_key(m[i], left_out_) == 0;
      }
    }
    size_t kept = n;
    if (!ordered || drop_left_out) {
      if (!ordered) {
        // Text order among equal keys, without the buffer a stable sort would take.
        std::sort(m, m + n, [this](const Member& a, const Member& b) {
          const int c = compare_key(a, key_of(b));
          return c < 0 || (c == 0 && a.start < b.start);
        });
      }
      // Of a run of equal keys the last in text order stays; stable sorting put it last.
      kept = 0;
      for (size_t i = 0; i < n; ++i) {
        if (i + 1 < n && compare_key(m[i], key_of(m[i + 1])) == 0) continue;
        if (top != nullptr && compare_key(m[i], left_out_) == 0) continue;
        m[kept++] = m[i];
      }
      arrange(open + 1, m, kept);
    }
    if (top != nullptr) note_top(*top, open, m, kept);
  }

  // Moves the `n` members (sorted) into place from `first` on, separated by commas, and ends
  // the output after them. The largest member moves within the output; only the others pass
  // through the scratch buffer, so a large value costs no second copy of itself.
  void arrange(size_t first, Member* m, size_t n) {
    if (n == 0) {
      size_ = first;
      return;
    }
    size_t largest = 0;
    size_t others = 0;
    for (size_t i = 0; i < n; ++i) {
      others += m[i].length;
      if (m[i].length > m[largest].length) largest = i;
    }
    others -= m[largest].length;
    if (scratch_size_ < others) {
      scratch_.reset(new char[others]);  // left uninitialised: it is written before it is read
      scratch_size_ = others;
    }
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i == largest) continue;
      std::memcpy(scratch_.get() + at, out_ + m[i].start, m[i].length);
      at += m[i].length;
    }
    size_t pos = first;
    for (size_t i = 0; i < n; ++i) {
      if (i == largest) {
        std::memmove(out_ + pos, out_ + m[i].start, m[i].length);
        break;
      }
      pos += m[i].length + 1;
    }
    pos = first;
    at = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i != largest) {
        std::memcpy(out_ + pos, scratch_.get() + at, m[i].length);
        at += m[i].length;
      }
      m[i].start = static_cast<uint32_t>(pos);
      pos += m[i].length;
      if (i + 1 < n) out_[pos] = ',';
      ++pos;
    }
    size_ = pos - 1;
  }

  void note_top(CompactObject& top, size_t open, const Member* m, size_t n) {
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

  // Copies the string at p_ to the output in the writer's form. `escaped` tells whether that
  // form holds an escape.
  bool parse_string(bool& escaped) {
    const unsigned char* p = p_ + 1;
    const unsigned char* run = p;
    char* o = out_ + size_;
    *o++ = '"';
    escaped = false;
    for (;;) {
      p = find_string_stop(p, end_, true);
      if (p == end_) return false;
      unsigned char c = *p;
      if (c == '"') break;
      if (c >= 0x80) {
        p = skip_utf8_run(p, end_);
        if (p == nullptr) return false;
        continue;
      }
      if (c != '\\') return false;  // raw control byte
      std::memcpy(o, run, static_cast<size_t>(p - run));
      o += p - run;
      uint32_t cp;
      if (!read_escape(p, end_, cp)) return false;
      if (cp < 0x80 && needs_escape(static_cast<unsigned char>(cp))) {
        o = write_escape(o, static_cast<unsigned char>(cp));
        escaped = true;
      } else {
        o += encode_utf8(cp, o);
      }
      run = p;
    }
    std::memcpy(o, run, static_cast<size_t>(p - run));
    o += p - run;
    *o++ = '"';
    size_ = static_cast<size_t>(o - out_);
    p_ = p + 1;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  std::string_view left_out_;
  std::string_view look_up_;
  platform::ByteBlock block_;
  char* out_ = nullptr;  // block_'s bytes
  size_t size_ = 0;
  size_t capacity_ = 0;
  int depth_budget_ = kDepthBudget;
  MemberStack members_;
  std::string stored_keys_;
  std::unique_ptr<char[]> scratch_;
  size_t scratch_size_ = 0;
};

}  // namespace
}  // namespace json_detail

// Running out of memory anywhere in the compactor throws, so that it is told apart from bytes
// that are no JSON object.
std::optional<CompactObject> compact_object(std::string_view bytes, std::string_view left_out,
                                            std::string_view look_up, JsonFailure* failure) {
  CompactObject result;
  try {
    json_detail::Compactor compactor(bytes, left_out, look_up);
    if (!compactor.run(result)) {
      if (failure != nullptr) *failure = JsonFailure::invalid;
      return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    if (failure != nullptr) *failure = JsonFailure::no_memory;
    return std::nullopt;
  }
  return result;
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
