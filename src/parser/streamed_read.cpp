#include "parser/streamed_read.h"

#include <new>
#include <system_error>

#include "parser/message.h"

namespace vb {
namespace {

// From this size on, parsing while the bytes arrive saves more than the
// thread costs.
constexpr std::uint64_t kStreamFrom = std::uint64_t{4} << 20;

}  // namespace

StreamedRead::~StreamedRead() { reset(); }

void StreamedRead::reset() {
  if (feed_ == nullptr) return;
  feed_->close();
  if (parsed_.valid()) parsed_.wait();
  parsed_ = {};
  feed_.reset();
}

MessageFeed* StreamedRead::open(std::uint64_t size) {
  reset();
  if (size < kStreamFrom) return nullptr;
  try {
    auto feed = std::make_unique<MessageFeed>(static_cast<std::size_t>(size));
    parsed_ = std::async(std::launch::async, [feed = feed.get(), max_chars = max_chars_] {
      return read_message_json(*feed, max_chars);
    });
    feed_ = std::move(feed);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
  return feed_.get();
}

Result<Json> StreamedRead::result() {
  if (!parsed_.valid()) return Err<BridgeError>{parse_error("no message was read")};
  feed_->close();  // the fetch is over: no more bytes will come
  return parsed_.get();
}

}  // namespace vb
