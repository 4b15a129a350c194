/*
 * Works out how to finish an interrupted transfer. Copies in the destination are first paired with
 * source messages by their headers; each uid is then sorted by whether its copy arrived and
 * whether the original is still there. A uid whose copy arrived and whose original is gone appears
 * in no list of the plan.
 */
#include "imap/settle.h"

namespace vb {

bool same_message(const MessageSummary& a, const MessageSummary& b) {
  return a.message_id == b.message_id && a.date == b.date && a.from == b.from && a.to == b.to &&
         a.subject == b.subject;
}

// Sources are tried in ascending uid order and take the first free match. When two identical
// sources share one copy, the lower uid gets it and the other counts as not arrived.
std::set<std::uint32_t> arrived_uids(const std::map<std::uint32_t, MessageSummary>& sources,
                                     const std::vector<MessageSummary>& arrivals) {
  std::vector<bool> taken(arrivals.size(), false);
  std::set<std::uint32_t> arrived;
  for (const auto& [uid, source] : sources) {
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
      if (taken[i] || !same_message(source, arrivals[i])) continue;
      taken[i] = true;
      arrived.insert(uid);
      break;
    }
  }
  return arrived;
}

SettlePlan plan_settlement(const SettleFacts& facts, const std::string& from,
                           const std::string& to) {
  std::set<std::uint32_t> arrived;
  if (facts.arrivals) arrived = arrived_uids(facts.identities, *facts.arrivals);
  SettlePlan plan;
  for (std::uint32_t uid : facts.uids) {
    const auto in_source = facts.source.find(uid);
    const bool present = in_source != facts.source.end();
    // Absence from `arrived` proves something only if the destination was looked at and this uid
    // had a summary to compare.
    const bool known = facts.transferred || (facts.arrivals && facts.identities.contains(uid));
    if (facts.transferred || arrived.contains(uid)) {
      if (!present) continue;  // moved
      if (!in_source->second.deleted) plan.flag.push_back(uid);
      // Independent of the flag step: an original already marked deleted needs no flag but still
      // has to be removed.
      if (facts.uidplus) plan.expunge.push_back(uid);
    } else if (known && present) {
      plan.redo.push_back(uid);
    } else if (known) {
      plan.unknown.emplace_back(uid, "no longer in " + from + ", and no copy of it is in " + to);
    } else if (present) {
      plan.unknown.emplace_back(uid,
                                "still in " + from + "; whether a copy reached " + to +
                                    " cannot be told");
    } else {
      plan.unknown.emplace_back(uid,
                                "no longer in " + from + "; whether it reached " + to +
                                    " cannot be told");
    }
  }
  return plan;
}

}  // namespace vb
