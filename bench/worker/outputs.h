// Compiler outputs in OpenEdge's layouts, generated for the benchmarks that read them: the
// readers of the cross-reference and the listing, and the batch compiles that receive them.
#pragma once

#include <cstdio>
#include <string>

namespace vexo::worker::bench {

// A cross-reference as a real program's: the compiled file and 12 include files, half the
// entries strings, the rest the usual mix of table, field, call and block entries, some with
// parameters.
inline std::string XrefText(int n) {
  std::string out =
      "<?xml version=\"1.0\"?>\n<Cross-reference xmlns=\"uri:schemas-progress-com:XREFD:0005\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
  // Entry i goes to source i % 13. With n = 1,000, sources 0 to 11 get 77 entries each and source
  // 12 gets 76.
  constexpr int kFiles = 13;
  // Half the entries are STRING because the types are indexed by i % 12. Since 12 and 13 share no
  // factor, every source sees every type.
  const char* types[] = {"STRING", "ACCESS", "STRING", "SEARCH", "STRING", "RUN",
                         "STRING", "UPDATE", "STRING", "INVOKE", "STRING", "BLOCK-LEVEL"};
  for (int f = 0; f < kFiles; ++f) {
    // Only the first source is the compiled file; its names use backslash separators.
    std::string name = f == 0 ? "src\\app\\order.p" : "src\\inc\\defs" + std::to_string(f) + ".i";
    out += "  <Source xmlns=\"uri:schemas-progress-com:XREFD:0005\" File-name=\"" + name +
           "\">\n    <Source-guid>qS0jGG9to6BbFDdQoEDMzw</Source-guid>\n    <File-num>" +
           std::to_string(f + 1) + "</File-num>\n";
    // Within one source, Line-num is i / 13 + 1, so lines ascend 1, 2, 3…, while Ref-seq is the
    // global i.
    for (int i = f; i < n; i += kFiles) {
      const char* type = types[i % 12];
      std::string object =
          std::string(type) == "STRING"   ? "Customer name " + std::to_string(i % 300)
          : std::string(type) == "RUN"    ? "src/app/sub" + std::to_string(i % 70) + ".p"
          : std::string(type) == "INVOKE" ? "acme.Orders:Post" + std::to_string(i % 9)
                                          : "sports.Customer" + std::to_string(i % 50);
      char buf[1536];
      // The context is CustNum unless i % 3 == 0, and the detail is WHOLE-INDEX when i % 4 == 0.
      // So i = 12 has an empty context and WHOLE-INDEX, while i = 13 has CustNum and no detail.
      std::snprintf(buf, sizeof buf,
                    "    <Reference Reference-type=\"%s\" Object-identifier=\"%s\">\n"
                    "      <Source-guid>qS0jGG9to6BbFDdQoEDMzw</Source-guid>\n"
                    "      <File-num>%d</File-num>\n      <Ref-seq>%d</Ref-seq>\n"
                    "      <Line-num>%d</Line-num>\n      <Object-context>%s</Object-context>\n"
                    "      <Access-mode/>\n      <Data-member-ref/>\n      <Temp-ref/>\n"
                    "      <Detail>%s</Detail>\n      <Is-static>false</Is-static>\n"
                    "      <Is-abstract>false</Is-abstract>\n",
                    type, object.c_str(), f + 1, i, i / kFiles + 1, i % 3 ? "CustNum" : "",
                    i % 4 ? "" : "WHOLE-INDEX");
      out += buf;
      // RUN entries (i % 12 == 5) get two INPUT CHARACTER parameters inside the Reference, before
      // it is closed.
      if (std::string(type) == "RUN") {
        for (int a = 1; a <= 2; ++a) {
          out += "      <Parameter-ref Order=\"" + std::to_string(a) +
                 "\" Parameter-mode=\"INPUT\" Parameter-name=\"p" + std::to_string(a) +
                 "\" Parameter-type=\"CHARACTER\">\n"
                 "        <Source-guid>qS0jGG9to6BbFDdQoEDMzw</Source-guid>\n"
                 "        <Ref-seq>" +
                 std::to_string(i) +
                 "</Ref-seq>\n"
                 "        <Dimension>0</Dimension>\n        <Is-append>false</Is-append>\n"
                 "        <Dataset-guid/>\n      </Parameter-ref>\n";
        }
      }
      out += "    </Reference>\n";
    }
    out += "  </Source>\n";
  }
  return out + "</Cross-reference>\n";
}

inline std::string ListingText(int n) {
  std::string out;
  // used starts at 55, so the first line written triggers the first header.
  int page = 0, used = 55;
  auto header = [&] {
    // A form feed separates pages, except before the first header.
    if (page > 0) out += "\f";
    ++page;
    out += "src/app/order.p                       01/02/2024 10:00:00   PROGRESS(R) Page " +
           std::to_string(page) + "   \n\n{} Line Blk\n-- ---- ---\n";
    // The header takes four lines, so each page after it holds 51 source lines.
    used = 4;
  };
  int line = 0;
  for (int i = 0; i < n; ++i) {
    if (used >= 55) header();
    char buf[512];
    // Every hundredth line is an include marker that advances the program's line number.
    if (i % 100 == 0) {
      std::snprintf(buf, sizeof buf, "%2s%5d %3s %s\n", "", ++line, "", "{inc/defs.i}");
    } else if (i % 100 < 5) {
      std::snprintf(buf, sizeof buf, "%2d%5d %3d %s\n", 1, i % 100, 1,
                    "DEFINE VARIABLE x AS INTEGER NO-UNDO.");
    } else {
      std::snprintf(buf, sizeof buf, "%2s%5d %3d %s\n", "", ++line, 1,
                    "  FIND FIRST Customer WHERE Customer.CustNum = x NO-LOCK NO-ERROR.");
    }
    out += buf;
    ++used;
  }
  // A final page holds the block table after the source pages.
  out +=
      "\f...src/app/order.p                    01/02/2024 10:00:00   PROGRESS(R) Page 99   \n\n"
      "     File Name       Line Blk. Type   Tran            Blk. Label            \n"
      "-------------------- ---- ----------- ---- --------------------------------\n";
  for (int b = 0; b < n / 20; ++b) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%-20s %4d %-11s %-4s %-32s \n    Buffers: sports.Customer\n\n",
                  "src/app/order.p", b * 20, "Do", b % 2 ? "Yes" : "No", "");
    out += buf;
  }
  return out;
}

}  // namespace vexo::worker::bench
