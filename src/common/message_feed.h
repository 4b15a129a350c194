// MessageFeed: the bytes of one message of known size, written in order by
// the thread that receives them and read by another thread while they
// arrive (a parser that need not wait for the last byte). The buffer is
// allocated once, at its full size, so bytes never move once written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace vb {

class MessageFeed {
 public:
  // Allocates `size` bytes; throws std::bad_alloc when they cannot be had.
  explicit MessageFeed(std::size_t size);
  MessageFeed(const MessageFeed&) = delete;
  MessageFeed& operator=(const MessageFeed&) = delete;

  // Writer. The next bytes, in order; bytes beyond the size announced are
  // dropped and mark the feed as failed.
  void append(std::string_view bytes);
  // Writer (or whoever gives up on it). No more bytes will come: a reader
  // waiting sees the end of what arrived.
  void close();

  // Reader. Waits until more than `have` bytes are in and either `batch`
  // more than `have` or the end has come (all bytes, or the feed closed),
  // and returns how many bytes are in. Returns `have` when nothing more
  // will come.
  std::size_t wait_beyond(std::size_t have, std::size_t batch);
  // Waits until every byte announced is in or the feed is closed; true
  // when every byte announced came, and nothing more.
  bool wait_until_whole();

  std::size_t size() const { return size_; }
  // The buffer at its full size; only the bytes in so far hold message.
  std::string_view whole() const { return {bytes_.get(), size_}; }

 private:
  const std::size_t size_;
  std::unique_ptr<char[]> bytes_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::size_t in_ = 0;  // bytes written; guarded by mutex_
  // What a waiting reader needs before it wakes; kNobody while none waits.
  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::size_t wanted_ = kNobody;
  bool closed_ = false;
  bool overflow_ = false;
};

}  // namespace vb
