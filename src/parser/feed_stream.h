// A GMime stream over a MessageFeed, so that the MIME parser reads a
// message while its bytes still arrive. A read past the bytes in waits for
// more, in batches so that the parsing thread wakes seldom, and reports
// each new count of bytes in to `on_more`. Substreams (where a persistent
// parse keeps the parts' contents) are plain memory streams over the same
// bytes, which are in by the time the parser makes them.
#pragma once

#include <gmime/gmime.h>

#include <cstddef>
#include <functional>

#include "common/message_feed.h"

namespace vb {

// The stream reads the feed's buffer through `array`, a GByteArray that
// wraps feed.whole() without owning it; the caller frees it with
// g_byte_array_free(array, FALSE) once every part parsed from the stream
// is gone. `feed` and `on_more` must outlive the stream's reading.
GMimeStream* feed_stream_new(MessageFeed& feed, GByteArray* array,
                             const std::function<void(std::size_t)>& on_more);

}  // namespace vb
