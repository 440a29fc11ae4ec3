// Reading and rendering help pages: the time should grow linearly with a page's size. Each
// shape runs at two sizes ten times apart (1 MB and 10 MB), parsing and rendering apart too.
// Beyond linear is memory: the 10 MB tree comes fresh from the system at every parse and
// outgrows the caches, while a 1 MB tree stays in them. Where a first touch of a fresh page is
// dear, that dominates the 10 MB figures: run them again on huge pages (bench/README.md).
#include <benchmark/benchmark.h>

#include <string>

#include "internal/base/format.h"
#include "internal/ref/html.h"
#include "internal/ref/markdown.h"

namespace vexo::ref {
namespace {

// A page of about `size` bytes mixing what help pages hold, with end tags often missing: every
// paragraph stays open, so the page nests as deep as the reader allows.
std::string UnclosedPage(size_t size) {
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

// A page of about `size` bytes shaped like the ABL reference's statement pages: a title, a
// description, a syntax block with placeholders, a definition list of options whose entries
// hold paragraphs, links and notes, an option table, examples, and a family-links footer. The
// sections repeat under numbered headings until the size is reached.
std::string ReferencePage(size_t size) {
  std::string page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
      "<title>FIND statement</title><link rel=\"stylesheet\" type=\"text/css\" "
      "href=\"commonltr.css\"></head>\n<body id=\"rfi1424920007372\"><a name=\"rfi1424920007372\">"
      "<!-- --></a>\n<h1 class=\"title topictitle1\">FIND statement</h1>\n"
      "<div class=\"body refbody\">\n";
  for (int n = 0; page.size() < size; ++n) {
    page += base::Format(
        "<div class=\"section\"><h2 class=\"title sectiontitle\">Part %d</h2>\n"
        "<p class=\"p\">Locates a single record in a table and moves that record into a record "
        "buffer. See the <a class=\"xref\" href=\"rfi14249%05d.html#x\">Record phrase</a> "
        "reference entry and <a class=\"xref\" href=\"rfi14249%05d.html\">FIND statement</a> "
        "for more information &mdash; the <span class=\"keyword\">NO-LOCK</span> option "
        "applies.</p>\n"
        "<div class=\"p\"><div class=\"note\"><span class=\"notetitle\">Note:</span> Does not "
        "apply to SpeedScript programming.</div></div>\n"
        "<pre class=\"pre codeblock\">FIND [ FIRST | LAST | NEXT | PREV | CURRENT ] "
        "<span class=\"varname\">record</span> <span class=\"varname\">constant</span>\n"
        "  [ OF <span class=\"varname\">table</span> ] [ WHERE "
        "<span class=\"varname\">expression</span> ]\n"
        "  [ USE-INDEX <span class=\"varname\">index</span> ]&nbsp;[ NO-LOCK | SHARE-LOCK ]"
        "</pre>\n"
        "<dl class=\"dl parml\">\n"
        "<dt class=\"dt pt dlterm\"><span class=\"varname\">record</span></dt>\n"
        "<dd class=\"dd pd\"><p class=\"p\">Identifies the record you want to find. To FIND a "
        "record in a table defined for multiple databases, qualify the table name with the "
        "database name.</p>\n<p class=\"p\">See the <a class=\"xref\" href=\"rfi%05d.html\">"
        "Record phrase</a> reference entry.</p></dd>\n"
        "<dt class=\"dt pt dlterm\">NO-WAIT</dt>\n<dd class=\"dd pd\"><p class=\"p\">Causes FIND "
        "to return immediately and raise an error condition if the record is locked by another "
        "user. Use <samp class=\"codeph\">NO-ERROR</samp> with it.</p></dd>\n"
        "</dl>\n"
        "<div class=\"tablenoborder\"><table cellpadding=\"4\" cellspacing=\"0\" summary=\"\" "
        "border=\"1\" class=\"table\"><caption><span class=\"tablecap\">Table %d. Lock "
        "options</span></caption>\n<thead class=\"thead\" align=\"left\"><tr class=\"row\">\n"
        "<th class=\"entry\" valign=\"top\" id=\"d%de1\">Option</th>\n"
        "<th class=\"entry\" valign=\"top\" id=\"d%de2\">Meaning</th></tr></thead>\n"
        "<tbody class=\"tbody\"><tr class=\"row\"><td class=\"entry\" valign=\"top\">"
        "<samp class=\"codeph\">NO-LOCK</samp></td><td class=\"entry\" valign=\"top\">Reads "
        "without a lock | even while another user holds one.</td></tr>\n"
        "<tr class=\"row\"><td class=\"entry\" valign=\"top\"><samp class=\"codeph\">"
        "SHARE-LOCK</samp></td><td class=\"entry\" valign=\"top\"><img src=\"check.gif\" "
        "alt=\"check mark\"></td></tr></tbody></table></div>\n"
        "<div class=\"example\"><h3 class=\"title sectiontitle\">Example</h3>\n"
        "<pre class=\"pre codeblock\">FOR EACH Customer NO-LOCK:\n  FIND FIRST Order OF "
        "Customer NO-LOCK NO-ERROR.\n  IF AVAILABLE Order THEN DISPLAY Order.OrderNum.\n"
        "END.</pre>\n<ul class=\"ul\"><li class=\"li\">First record</li>\n<li class=\"li\">Next "
        "record with <em class=\"ph i\">care</em></li></ul></div></div>\n",
        n, n % 997, (n + 1) % 997, n % 991, n, n, n);
  }
  page +=
      "</div>\n<div class=\"familylinks\"><div class=\"parentlink\"><strong>Parent topic:</strong>"
      " <a class=\"link\" href=\"rfi1424919692902.html\">ABL Syntax Reference</a></div></div>\n"
      "</body></html>\n";
  return page;
}

std::string Page(int shape, size_t size) {
  return shape == 0 ? ReferencePage(size) : UnclosedPage(size);
}

LinkResolver Resolver() {
  return [](std::string_view target) -> std::optional<LinkTarget> {
    return LinkTarget{std::string(target), "Title"};
  };
}

// Arguments: the page's shape (0 reference page, 1 unclosed elements) and its size.
void BM_ParseAndRender(benchmark::State& state) {
  const std::string page =
      Page(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  LinkResolver resolve = Resolver();
  for (auto _ : state) {
    const Document doc = ParseHTML(page);
    Converter converter(resolve);
    std::string text = converter.Render(*Find(doc.Root(), "body"));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_Parse(benchmark::State& state) {
  const std::string page =
      Page(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    const Document doc = ParseHTML(page);
    benchmark::DoNotOptimize(doc.Root().Children.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_Render(benchmark::State& state) {
  const std::string page =
      Page(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  const Document doc = ParseHTML(page);
  const Node& body = *Find(doc.Root(), "body");
  LinkResolver resolve = Resolver();
  for (auto _ : state) {
    Converter converter(resolve);
    std::string text = converter.Render(body);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int shape : {0, 1}) {
    for (int size : {1 << 20, 10 << 20}) b->Args({shape, size});
  }
  // Several iterations at both sizes: a single cold one at 10 MB would be set against many warm
  // ones at 1 MB, and the heap's first growth (page faults) would pass for superlinear time.
  b->ArgNames({"unclosed", "bytes"})->MinTime(2.0)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ParseAndRender)->Apply(Sizes);
BENCHMARK(BM_Parse)->Apply(Sizes);
BENCHMARK(BM_Render)->Apply(Sizes);

}  // namespace
}  // namespace vexo::ref
