/*
 * Asks the worker to describe the named classes in one describe-class request, using the session's
 * PROPATH and timeout, and returns each description as JSON text in answer order.
 */
#include "internal/worker/describe.h"

#include "internal/base/json.h"

namespace vexo::worker {

base::Result<std::vector<std::string>> DescribeClasses(const base::Context& ctx, const Session& s,
                                                       const std::vector<std::string>& names) {
  base::json::Value request = {
      {"op", "describe-class"}, {"propath", s.Propath()}, {"classes", names}};
  auto answer = s.Call(ctx, std::move(request), s.Timeout);
  if (!answer.ok()) return answer.error();
  const base::json::Value* classes = base::json::FindKey(*answer, "classes");
  // A classes array that is missing or of another length fails the whole call, since descriptions
  // line up with names only by position.
  if (!classes || !classes->is_array() || classes->size() != names.size()) {
    return base::Error::New("the worker didn't describe every class asked for");
  }
  std::vector<std::string> out;
  for (const auto& c : *classes) out.push_back(base::json::Dump(c));
  return out;
}

}  // namespace vexo::worker
