// The command-line option parser: one option set per command.
//
// An option is written with one or two leading "-", its value after "=" or as the next argument;
// a boolean option takes no next argument (a value only after "="). Parsing stops at the first
// argument that is not an option, or after "--"; the rest are the command's arguments. An option
// of the set written among those arguments is an error ("options go before the words: %s"),
// unless "--" ended the options.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexo::base {

/// A set of options for one command. Not safe to share between threads while parsing.
class FlagSet {
 public:
  explicit FlagSet(std::string name);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each returns a pointer to the option's value, owned by the set, set to the default now and
  // to the given value by Parse.
  std::string* String(const std::string& name, const std::string& def, const std::string& help);
  /// A file or folder: a relative one is made absolute against the current folder when it is
  /// read, so it names the place the user meant whatever folder the command then works from.
  std::string* Path(const std::string& name, const std::string& help);
  bool* Bool(const std::string& name, bool def, const std::string& help);
  int64_t* Int(const std::string& name, int64_t def, const std::string& help);
  /// A number with a unit: "300ms", "120s", "10m", "1h30m", "1.5s".
  std::chrono::nanoseconds* Duration(const std::string& name, std::chrono::nanoseconds def,
                                     const std::string& help);
  /// Split at every ","; pieces kept as they are, blanks included; an empty value gives no list.
  std::vector<std::string>* List(const std::string& name, const std::string& help);

  enum class Outcome {
    kOk,     // options read; Args() holds the rest
    kHelp,   // -h or -help: print Message() (the option list) and end with status 0
    kError,  // print Message() (the problem and the option list) and end with status 2
  };
  Outcome Parse(const std::vector<std::string>& args);
  /// What to print for kHelp and kError, ending with a line end.
  const std::string& Message() const { return message_; }
  /// The arguments after the options.
  const std::vector<std::string>& Args() const { return args_; }
  /// The words that stand for the values of options in Options() ("--limit N"), by option
  /// name, as the command's usage lines write them. An option without one shows a word for its
  /// kind: N (a number), D (a duration), A,B (a list) or TEXT.
  void SetPlaceholders(std::map<std::string, std::string> words);
  /// The option list: "Usage of NAME:" then Options().
  std::string Usage() const;
  /// Each option, name order, written with two leading "-" and the word for its value, with its
  /// help and its default (unless the help already says the default).
  std::string Options() const;
  const std::string& name() const { return name_; }

 private:
  struct Option;
  Option* Add(const std::string& name, const std::string& help);
  std::string name_;
  std::vector<std::unique_ptr<Option>> options_;
  std::vector<std::string> args_;
  std::string message_;
  std::map<std::string, std::string> placeholders_;
};

/// Parses a duration as the options take it; false when it does not parse.
bool ParseDuration(const std::string& text, std::chrono::nanoseconds* out);

}  // namespace vexo::base
