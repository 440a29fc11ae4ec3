// The MCP server's reading of its input: lines of JSON-RPC from a client, served to the end of
// the input, with one typed tool to call.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/mcpserver/server.h"

namespace {

namespace json = vexo::base::json;
using vexo::mcpserver::Request;

struct EchoIn {
  std::string Text;
  int64_t Repeat = 0;
  std::vector<std::string> Tags;
  static auto JsonFields() {
    return std::tuple{json::Field("text", &EchoIn::Text),
                      json::Field("repeat", &EchoIn::Repeat).OmitEmpty(),
                      json::Field("tags", &EchoIn::Tags).OmitEmpty()};
  }
};

struct EchoOut {
  std::string Text;
  static auto JsonFields() { return std::tuple{json::Field("text", &EchoOut::Text)}; }
};

int DevNull() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as a file, so that the server reads it to its end without a writer thread.
  int in = ::memfd_create("jsonrpc-input", MFD_CLOEXEC);
  if (in < 0) return 0;
  if (size > 0 && ::write(in, data, size) != static_cast<ssize_t>(size)) {
    ::close(in);
    return 0;
  }
  ::lseek(in, 0, SEEK_SET);
  {
    vexo::mcpserver::Server server({"vexo", "VE-XO", "0.0.0"}, "Fuzzing.");
    server.AddTool<EchoIn, EchoOut>(
        {"echo", "Echo", "Echoes its text.", {.ReadOnly = true}},
        [](const Request&, const EchoIn& in) -> vexo::base::Result<EchoOut> {
          if (in.Text == "fail") return vexo::base::Error::New("it failed");
          return EchoOut{in.Text};
        });
    (void)server.Serve(vexo::base::Context::Background(), in, DevNull());
  }
  ::close(in);
  return 0;
}
