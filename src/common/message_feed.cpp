/*
 * Passes bytes from a writing thread to a reading one under a single mutex. The reader posts the
 * count it needs in wanted_ and sleeps; append signals only when that count is reached or the feed
 * is closed, which spares a wake-up per small piece.
 */
#include "common/message_feed.h"

#include <algorithm>
#include <cstring>

namespace vb {

MessageFeed::MessageFeed(std::size_t size) : size_(size), bytes_(new char[size == 0 ? 1 : size]) {}

void MessageFeed::append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  const std::size_t take = std::min(bytes.size(), size_ - in_);
  std::memcpy(bytes_.get() + in_, bytes.data(), take);
  in_ += take;
  if (take < bytes.size()) {
    overflow_ = true;
    closed_ = true;
  }
  if (closed_ || in_ >= wanted_) more_.notify_one();
}

void MessageFeed::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  more_.notify_one();
}

std::size_t MessageFeed::wait_beyond(std::size_t have, std::size_t batch) {
  std::unique_lock lock(mutex_);
  // Capped at the full size, so a batch reaching past the end does not wait for bytes that cannot
  // come.
  wanted_ = std::min(size_, have + std::max<std::size_t>(batch, 1));
  more_.wait(lock, [&] { return closed_ || in_ >= wanted_ || in_ == size_; });
  wanted_ = kNobody;
  return std::max(in_, have);
}

bool MessageFeed::wait_until_whole() {
  wait_beyond(0, size_);
  std::lock_guard lock(mutex_);
  return in_ == size_ && !overflow_;
}

}  // namespace vb
