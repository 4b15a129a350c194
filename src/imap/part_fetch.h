// Fetching one part of a message without the rest of it: the message's
// structure (UID FETCH BODYSTRUCTURE) and one part's bytes (UID FETCH
// BODY.PEEK[section], which leaves \Seen alone), handed on as they arrive
// so that a large part never sits in memory. Run on a session held for
// exclusive use (run_on_session in pool.h); failures are kind imap.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "imap/body_structure.h"
#include "imap/operations.h"

namespace vb {

// Receives a part's bytes as the server sends them (still in their transfer
// encoding), in order.
using PartBytes = std::function<void(std::string_view)>;

// SELECT, then UID FETCH {uid} (BODYSTRUCTURE). Fails with "no message with
// UID {uid}" when the folder holds none.
Task<Result<imap::BodyPart>> fetch_structure(ImapSession& session, std::string folder,
                                             std::uint32_t uid);

// On the folder already selected: UID FETCH {uid} BODY.PEEK[{section}], the
// part's bytes handed to `out`; with `first_octets`, only that many bytes
// from its start (BODY.PEEK[{section}]<0.{n}>). Fails with "uid_fetch:
// {cause}", "fetch item: {cause}" or "no message with UID {uid}".
Task<Status> fetch_part(ImapSession& session, std::uint32_t uid, std::string section,
                        PartBytes out, std::optional<std::uint64_t> first_octets = {});

}  // namespace vb
