// A queue of bytes kept in one block: appended at the back, taken from the front in runs that
// can be scanned and copied whole (the terminal stream's bytes on their way to the PC).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

class ByteQueue {
 public:
  ByteQueue() = default;
  ByteQueue(std::initializer_list<uint8_t> bytes) : buf_(bytes) {}

  bool empty() const { return head_ == buf_.size(); }
  size_t size() const { return buf_.size() - head_; }
  // The queued bytes, oldest first; valid until the queue next changes.
  const uint8_t* data() const { return buf_.data() + head_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return buf_.data() + buf_.size(); }
  uint8_t front() const { return buf_[head_]; }

  void push_back(uint8_t b) { buf_.push_back(b); }
  void append(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  void pop_front() { drop_front(1); }
  // Takes n <= size() bytes off the front. The block is emptied when all are gone, and its
  // taken front let go once it outweighs what is left.
  void drop_front(size_t n) {
    head_ += n;
    if (head_ == buf_.size()) {
      clear();
    } else if (head_ >= COMPACT_AFTER && head_ >= buf_.size() - head_) {
      buf_.erase(buf_.begin(), buf_.begin() + long(head_));
      head_ = 0;
    }
  }
  void pop_back() {
    buf_.pop_back();
    if (head_ == buf_.size()) clear();
  }
  void clear() {
    buf_.clear();
    head_ = 0;
  }
  void assign(const uint8_t* first, const uint8_t* last) {
    buf_.assign(first, last);
    head_ = 0;
  }
  bool operator==(const ByteQueue& o) const {
    return size() == o.size() && (empty() || std::memcmp(data(), o.data(), size()) == 0);
  }

 private:
  static constexpr size_t COMPACT_AFTER = 65536;
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
};
