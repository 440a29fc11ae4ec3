// The tools that work on a project's ABL source.
#include "internal/base/format.h"
#include "internal/mcpserver/tools.h"
#include "internal/worker/compile.h"
#include "internal/worker/timing.h"

namespace vexo::mcpserver {
namespace {

using base::json::Field;

constexpr const char* kEnvDescription =
    "environment name; the project's default environment if omitted";
constexpr const char* kProjectDescription =
    "project root directory; the server's project if omitted";

struct CheckSyntaxInput {
  std::vector<std::string> files;
  std::string env;
  std::string project;
  static auto JsonFields() {
    return std::tuple{
        Field("files", &CheckSyntaxInput::files)
            .Describe("ABL source files to check (.p, .w, .cls, .i), relative to the project root "
                      "or absolute"),
        Field("env", &CheckSyntaxInput::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &CheckSyntaxInput::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

constexpr const char* kCheckSyntaxDescription =
    "Compiles one or more ABL source files (.p, .w, .cls, .i) with the OpenEdge compiler, without "
    "saving r-code, and returns structured diagnostics per file: each with its file, line, column, "
    "OpenEdge message number and text, and the source line. Errors in include files are reported "
    "against the include file. Uses the environment's PROPATH and database connections, so code "
    "referencing tables compiles as it would in the application.";

}  // namespace

void AddCodeTools(Server& server, Tools& tools) {
  server.AddTool<CheckSyntaxInput, worker::CheckSyntaxResult>(
      {"vexo-check-syntax", "ABL check syntax", kCheckSyntaxDescription,
       {.read_only = true, .idempotent = true, .open_world = false}},
      [&tools](const Request& req,
               const CheckSyntaxInput& in) -> base::Result<worker::CheckSyntaxResult> {
        auto s = tools.Session(in.project, in.env);
        if (!s.ok()) return s.error();
        auto [ctx, timing] = worker::WithTiming(req.ctx);
        auto r = worker::CheckSyntax(ctx, **s, in.files);
        if (!r.ok()) return r.error();
        r->timing = worker::Done(timing);
        return r;
      });
}

}  // namespace vexo::mcpserver
