#include "parser/feed_stream.h"

#include <algorithm>
#include <cstring>

namespace vb {
namespace {

// How many new bytes a waiting read asks for before it wakes: large enough
// that the parser wakes a few dozen times for tens of megabytes, small
// enough that little is left to parse once the last byte is in.
constexpr std::size_t kBatch = 512 * 1024;

struct VbFeedStream {
  GMimeStreamMem parent;
  MessageFeed* feed;
  const std::function<void(std::size_t)>* on_more;
  std::size_t in;  // bytes known to be in
};

struct VbFeedStreamClass {
  GMimeStreamMemClass parent_class;
};

G_DEFINE_TYPE(VbFeedStream, vb_feed_stream, GMIME_TYPE_STREAM_MEM)

VbFeedStream* self_of(GMimeStream* stream) { return reinterpret_cast<VbFeedStream*>(stream); }

// Waits until bytes past `position` are in, or no more will come.
void wait_past(VbFeedStream* self, std::size_t position) {
  if (position < self->in) return;
  const std::size_t in = self->feed->wait_beyond(position, kBatch);
  if (in > self->in) {
    self->in = in;
    (*self->on_more)(in);
  }
}

ssize_t feed_stream_read(GMimeStream* stream, char* buffer, std::size_t length) {
  VbFeedStream* self = self_of(stream);
  const auto position = static_cast<std::size_t>(stream->position);
  wait_past(self, position);
  const std::size_t n = std::min(length, self->in - std::min(self->in, position));
  std::memcpy(buffer, self->feed->whole().data() + position, n);
  stream->position += static_cast<gint64>(n);
  return static_cast<ssize_t>(n);
}

gboolean feed_stream_eos(GMimeStream* stream) {
  VbFeedStream* self = self_of(stream);
  const auto position = static_cast<std::size_t>(stream->position);
  wait_past(self, position);
  return position >= self->in;
}

void vb_feed_stream_class_init(VbFeedStreamClass* klass) {
  GMimeStreamClass* stream_class = GMIME_STREAM_CLASS(klass);
  stream_class->read = feed_stream_read;
  stream_class->eos = feed_stream_eos;
}

void vb_feed_stream_init(VbFeedStream*) {}

}  // namespace

GMimeStream* feed_stream_new(MessageFeed& feed, GByteArray* array,
                             const std::function<void(std::size_t)>& on_more) {
  auto* self = static_cast<VbFeedStream*>(g_object_new(vb_feed_stream_get_type(), nullptr));
  self->parent.owner = FALSE;
  self->parent.buffer = array;
  self->feed = &feed;
  self->on_more = &on_more;
  self->in = 0;
  g_mime_stream_construct(GMIME_STREAM(self), 0, -1);
  return GMIME_STREAM(self);
}

}  // namespace vb
