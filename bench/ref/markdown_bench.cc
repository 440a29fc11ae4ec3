// Reading and rendering one large help page: the time should grow linearly with its size.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/base/format.h"
#include "internal/ref/html.h"
#include "internal/ref/markdown.h"

namespace vexo::ref {
namespace {

// A page of about `size` bytes mixing what help pages hold, with end tags often missing.
std::string LargePage(size_t size) {
  std::string page = "<html><head><title>Big</title><style>p {}</style></head><body><h1>Big</h1>\n";
  for (int n = 0; page.size() < size; ++n) {
    page += base::Format(
        "<p>Paragraph %d with <b>bold</b>, <span class=\"varname\">name</span>, "
        "<a href=\"page%d.htm#x\">a link</a> &amp; &lt;entities&gt;&nbsp;here.\n"
        "<ul><li>first item<li>second item with <code>CODE</code></ul>\n"
        "<table><tr><th>Option<th>Meaning</tr><tr><td>FOR<td>The table | pipe</tr></table>\n"
        "<pre>DEFINE BUFFER b%d FOR Customer.\nFIND FIRST b%d NO-LOCK.</pre>\n"
        "<div class=\"note\"><p>Note %d</p></div><dl><dt>Term<dd>Definition</dl>\n",
        n, n % 97, n, n, n);
  }
  return page + "</body></html>";
}

void BM_ParseAndRender(benchmark::State& state) {
  const std::string page = LargePage(static_cast<size_t>(state.range(0)));
  LinkResolver resolve = [](std::string_view target) -> std::optional<LinkTarget> {
    return LinkTarget{std::string(target), "Title"};
  };
  for (auto _ : state) {
    Node root = ParseHTML(page);
    Converter converter(resolve);
    std::string text = converter.Render(*Find(root, "body"));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseAndRender)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexo::ref
