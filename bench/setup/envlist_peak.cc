// Answers one vexo-list-environments call (with `status`, one vexo-status call) on the project at
// ROOT (enabled, its own files only: no user configuration) in this fresh process and prints three
// numbers: the process's peak resident memory in KiB before the call and after it, and the bytes
// of the answer written. With `load`, it loads the project's configuration alone instead (0 bytes
// written): the floor of the call. Run by setup_bench so that only the call is counted.
//   envlist_peak ROOT [load|status]
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/peak.h"
#include "internal/config/model.h"
#include "internal/mcpserver/tools.h"

namespace {

// Counts what the server writes, and keeps nothing of it.
class Counting : public vexo::mcpserver::Transport {
 public:
  void Send(std::initializer_list<std::string_view> parts) override {
    for (std::string_view p : parts) bytes += p.size();
  }
  size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "";
  if (argc < 2 || argc > 3 || (argc == 3 && mode != "load" && mode != "status")) {
    std::fprintf(stderr, "usage: envlist_peak ROOT [load|status]\n");
    return 2;
  }
  vexo::mcpserver::Tools tools(vexo::mcpserver::Options{argv[1], {"-"}});
  auto server = vexo::mcpserver::New(tools);
  Counting out;
  server->dispatcher().Attach(&out);
  const long base = vexo::bench::PeakKiB();
  if (mode == "load") {
    vexo::config::Model m = vexo::config::Load(argv[1], {"-"});
    std::printf("%ld %ld 0\n", base, vexo::bench::PeakKiB());
    return 0;
  }
  const std::string tool = mode == "status" ? "vexo-status" : "vexo-list-environments";
  server->dispatcher().Receive(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                               R"("params":{"name":")" +
                               tool + R"(","arguments":{}}})");
  server->dispatcher().WaitIdle(std::chrono::minutes(30));
  server->dispatcher().Attach(nullptr);
  std::printf("%ld %ld %zu\n", base, vexo::bench::PeakKiB(), out.bytes);
  return 0;
}
