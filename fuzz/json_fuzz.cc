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

namespace {

using vexo::base::json::Field;

struct Inner {
  std::string name;
  double weight = 0;
  static auto JsonFields() {
    return std::tuple{Field("name", &Inner::name), Field("weight", &Inner::weight).OmitEmpty()};
  }
};

struct Outer {
  std::string text;
  int64_t count = 0;
  uint32_t small = 0;
  bool flag = false;
  std::vector<std::string> words;
  std::map<std::string, int> numbers;
  std::optional<Inner> inner;
  std::vector<Inner> items;
  vexo::base::json::Value rest;
  static auto JsonFields() {
    return std::tuple{Field("text", &Outer::text),
                      Field("count", &Outer::count),
                      Field("small", &Outer::small),
                      Field("flag", &Outer::flag),
                      Field("words", &Outer::words),
                      Field("numbers", &Outer::numbers),
                      Field("inner", &Outer::inner),
                      Field("items", &Outer::items),
                      Field("rest", &Outer::rest).OmitEmpty()};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace json = vexo::base::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::Parse(text);
  if (!v.ok()) return 0;
  std::string compact = json::Dump(*v);
  (void)json::DumpIndented(*v);
  // What was written reads back.
  if (!json::Parse(compact).ok()) __builtin_trap();
  (void)json::FindKey(*v, "TEXT");
  (void)json::Decode<Outer>(*v);
  return 0;
}
