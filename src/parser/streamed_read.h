// StreamedRead: reading a large message while it arrives. open() makes a
// feed of the announced size and starts a thread that parses the message
// as the feed fills (read_message_json over the feed); result() takes what
// that thread made. Smaller messages are not worth a thread: open() turns
// them down and they are read once whole.
#pragma once

#include <cstdint>
#include <future>
#include <memory>

#include "common/error.h"
#include "common/json.h"
#include "common/message_feed.h"

namespace vb {

class StreamedRead {
 public:
  explicit StreamedRead(std::uint32_t max_chars) : max_chars_(max_chars) {}
  // Closes the feed and waits for the parsing thread.
  ~StreamedRead();
  StreamedRead(const StreamedRead&) = delete;
  StreamedRead& operator=(const StreamedRead&) = delete;

  // The feed for a message of `size` bytes, its parse started; nullptr for
  // a small message, or when no memory or thread can be had. Opening again
  // gives up the feed opened before.
  MessageFeed* open(std::uint64_t size);
  bool opened() const { return feed_ != nullptr; }
  // Once opened and the feed written: waits for the parse and returns it.
  Result<Json> result();
  // Gives up the feed opened last, if any (a fetch tried once more starts
  // from here): closes it and waits for its parse to end.
  void reset();

 private:

  std::uint32_t max_chars_;
  std::unique_ptr<MessageFeed> feed_;
  std::future<Result<Json>> parsed_;
};

}  // namespace vb
