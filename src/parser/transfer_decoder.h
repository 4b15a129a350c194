// Undoing a part's Content-Transfer-Encoding a piece at a time, exactly as
// message reading decodes a part (base64, quoted-printable, uuencode; any
// other encoding passes through), so that a part can be decoded while it
// streams in. A plain value for one part; one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vb {

class TransferDecoder {
 public:
  // `encoding` as the part declares it ("base64", "Quoted-Printable", ...).
  explicit TransferDecoder(std::string_view encoding);
  ~TransferDecoder();
  TransferDecoder(const TransferDecoder&) = delete;
  TransferDecoder& operator=(const TransferDecoder&) = delete;

  // The decoded bytes of the next piece of input; the view lasts until the
  // next call. Bytes that end mid-sequence are kept for the next piece.
  std::string_view step(std::string_view in);
  // The decoded bytes still held at the end of the input.
  std::string_view finish();

 private:
  struct State;
  void cut_at_end_line();

  std::unique_ptr<State> state_;
  std::string out_;
  std::string pending_;  // uuencoded input after its last line break
  bool ended_ = false;   // the uuencoded data's "end" line has passed
};

}  // namespace vb
