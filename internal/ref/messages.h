// OpenEdge message files: look-up by number, search by words, and the numbers in an error text.
//
// The folder prohelp/msgdata of an installation holds files named "msg" and a file number k
// (msg1, msg2, ...); file k holds messages 50 × (k − 1) + 1 to 50 × k. Each record is a line of
// blank-separated fields, quoted with double quotes where needed ("" inside quotes is one quote,
// a quoted field may span lines): the number, the text and an optional description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vexo::ref {

/// One OpenEdge message.
struct Message {
  int64_t Number = 0;
  std::string Text;         // trimmed
  std::string Description;  // trimmed; may be empty

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("number", &Message::Number), json::Field("text", &Message::Text),
                      json::Field("description", &Message::Description).OmitEmpty()};
  }
};

/// The answer of ReadMessages: the messages found and the numbers not found, each in the order
/// of the numbers asked for (a number asked twice is listed twice).
struct MessageLookup {
  std::vector<Message> Found;
  std::vector<int64_t> NotFound;
};

/// Looks the numbers up in the message files of `folder`, reading each file at most once. A
/// number of 0 or less, or one whose file is missing or lacks it, is not found. Any other
/// failure to read a file is returned, with no results.
base::Result<MessageLookup> ReadMessages(const std::string& folder,
                                         const std::vector<int64_t>& numbers);

/// The answer of SearchMessages: at most `limit` messages in number order, and how many matched.
struct MessageSearch {
  std::vector<Message> Messages;
  int64_t Total = 0;
};

/// The messages of every `msg*` file in `folder` whose lower-cased text holds every word of the
/// lower-cased query. Errors: "the query is empty", "no message files in %s", or the error of
/// reading a file. A limit below 0 counts as 0.
base::Result<MessageSearch> SearchMessages(const std::string& folder, std::string_view query,
                                           int64_t limit);

/// The message numbers written in a text: every "(" with one to six ASCII digits and ")", from
/// left to right, repeats kept.
std::vector<int64_t> MessageNumbers(std::string_view text);

/// The answer of ExplainMessages. By number: the messages found and the numbers missing. By
/// words: the messages matched (at most the limit) and how many matched in all.
struct MessageExplanation {
  bool ByNumber = false;
  std::vector<Message> Messages;
  std::vector<int64_t> Missing;
  int64_t Total = 0;
};

/// How often ExplainMessages lists a number asked for more than once.
enum class Repeats {
  kOnce,     ///< once, at its first place
  kAsGiven,  ///< as often as `numbers` holds it or `text` writes it, whichever is more
};

/// The messages a caller asks about, as the message command and tool answer: the `numbers`
/// given, then those written in `text` (MessageNumbers), read in that order (ReadMessages) and
/// repeated as `repeats` says; when there are none, the messages whose text holds every word of
/// `text` (SearchMessages, at most `limit`). Errors: those of ReadMessages or SearchMessages.
base::Result<MessageExplanation> ExplainMessages(const std::string& folder,
                                                 const std::vector<int64_t>& numbers,
                                                 std::string_view text, int64_t limit,
                                                 Repeats repeats);

/// Every message of one message file, in file order. A read failure is returned unchanged.
base::Result<std::vector<Message>> ReadMessageFile(const std::string& path);

/// The messages in the text of a message file (already decoded to UTF-8), in order.
std::vector<Message> ParseMessages(std::string_view text);

}  // namespace vexo::ref
