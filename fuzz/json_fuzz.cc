// The JSON reader as the project files and the tool arguments use it: parse, write back, and
// decode into a record of every field kind.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/utf8.h"

namespace {

using vexo::base::json::Field;

struct Inner {
  std::string Name;
  double Weight = 0;
  static auto JsonFields() {
    return std::tuple{Field("name", &Inner::Name), Field("weight", &Inner::Weight).OmitEmpty()};
  }
};

struct Outer {
  std::string Text;
  int64_t Count = 0;
  uint32_t Small = 0;
  bool Flag = false;
  std::vector<std::string> Words;
  std::map<std::string, int> Numbers;
  std::optional<::Inner> Inner;
  std::vector<::Inner> Items;
  vexo::base::json::Value Rest;
  static auto JsonFields() {
    return std::tuple{Field("text", &Outer::Text),
                      Field("count", &Outer::Count),
                      Field("small", &Outer::Small),
                      Field("flag", &Outer::Flag),
                      Field("words", &Outer::Words),
                      Field("numbers", &Outer::Numbers),
                      Field("inner", &Outer::Inner),
                      Field("items", &Outer::Items),
                      Field("rest", &Outer::Rest).OmitEmpty()};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace json = vexo::base::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Broken text made whole is valid UTF-8 with nothing left to replace; text that parses has
  // nothing to replace (before a NUL byte, where the parser stops reading).
  auto replaced = json::ReplaceBrokenText(text);
  if (replaced && (!vexo::base::IsValidUTF8(*replaced) || json::ReplaceBrokenText(*replaced))) {
    __builtin_trap();
  }
  auto v = json::Parse(text);
  if (!v.ok()) return 0;
  if (replaced && text.find('\0') == std::string_view::npos) __builtin_trap();
  std::string compact = json::Dump(*v);
  (void)json::DumpIndented(*v);
  // What was written reads back.
  if (!json::Parse(compact).ok()) __builtin_trap();
  (void)json::FindKey(*v, "TEXT");
  (void)json::Decode<Outer>(*v);
  return 0;
}
