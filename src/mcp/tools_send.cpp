// The tool that sends mail.
#include <utility>

#include "actions/send.h"
#include "mcp/conversation_args.h"
#include "mcp/schema.h"
#include "mcp/tool_def.h"

namespace vb {

using namespace schema;

// Puts together everything a client sees of the tool and the handler behind it. The texts,
// argument list and schemas are plain data; work starts only in run, which decodes the JSON
// arguments, turns them into a send request and awaits send_email for the result.
ToolDef send_email_tool() {
  ToolDef t;
  t.name = "send_email";
  t.title = "Send e-mail";
  t.description =
      "Send an e-mail from one of the Vornel accounts. The message goes out through the same "
      "Resend/SMTP path the desktop app uses, is copied to the account's IMAP Sent folder, and "
      "is recorded in Vornel's local sent log. Set dryRun to true to see exactly what would be "
      "sent without sending it.";
  // An entry holds the name, the JSON type, the element type of an array and a description.
  // Entries that are not arrays pass nullptr as the element type when a description follows.
  t.arguments = {
      {"account", "string", nullptr,
       "Sending identity: e-mail address or numeric account id from list_accounts."},
      {"to", "array", "string", "Recipient addresses."},
      {"cc", "array", "string"},
      {"bcc", "array", "string"},
      {"subject", "string"},
      {"html", "string", nullptr,
       "HTML body. Preferred \u2014 the signature is appended to this part."},
      {"text", "string", nullptr,
       "Plain-text body. Sent as-is; no signature is appended to it. Derived automatically "
       "from html when omitted."},
      {"replyTo", "string"},
      {"attachments", "array", "string", "Absolute paths of files to attach."},
      {"appendSignature", "boolean", nullptr,
       "Append the account's saved signature to the HTML body. Default true."},
      {"dryRun", "boolean", nullptr, "Render the message and stop, without sending. Default false."},
  };
  // Neither body part is listed, because html and text can each carry the message.
  t.required = {"account", "to", "subject"};
  // A sent message cannot be called back, and every call sends again.
  t.hints = ToolHints{false, true, false, true};
  // A send and its dry run share the envelope; each adds its own members.
  t.output_schema = object(
      {
          {"sent", boolean()},
          {"dryRun", boolean()},
          {"account", string()},
          {"from", string()},
          {"to", array_of(string())},
          {"cc", array_of(string())},
          {"bcc", array_of(string())},
          {"subject", string()},
          {"via", string()},
          {"messageId", nullable(string())},
          {"internetMessageId", string()},
          {"savedToSentFolder", boolean()},
          {"sentLogId", nullable(integer())},
          {"notRecorded", array_of(string())},
          {"html", nullable(string())},
          {"text", nullable(string())},
          {"attachments", array_of(string())},
          {"wouldSaveToSent", nullable(string())},
      },
      {"sent", "account", "from", "to", "cc", "bcc", "subject", "via"});
  t.run = [](BridgeContext& context, const Json& arguments) -> Task<OpResult> {
    // The name is written out again because the lambda captures nothing and cannot read t.name; a
    // rename must change both.
    auto a = decode_as<SendEmailArgs>("send_email", arguments);
    // Arguments that do not decode end the call here, before send_email is reached, so nothing is
    // sent.
    if (!a) co_return Err(std::move(a.error()));
    co_return co_await send_email(context, send_request_of(std::move(a.value())));
  };
  return t;
}

}  // namespace vb
