// The compiler's XML cross-reference: its reader, the filter of the cross-reference tool and the
// single-file operation behind it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/oe/installation.h"
#include "internal/worker/compile.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"
#include "internal/worker/timing.h"

namespace vexo::worker {

/// One parameter of a routine that a cross-reference entry declares.
struct XrefParameter {
  std::string Name;
  std::string Mode;
  std::string Type;
  int64_t Dimension = 0;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &XrefParameter::Name), Field("mode", &XrefParameter::Mode),
                      Field("type", &XrefParameter::Type),
                      Field("dimension", &XrefParameter::Dimension).OmitEmpty()};
  }
};

/// One entry of a compiled file's cross-reference.
struct XrefReference {
  std::string Type;     ///< the reference type as the compiler writes it ("ACCESS", "SEARCH", ...)
  std::string Object;   ///< the object identifier
  std::string Context;  ///< for SEARCH the index chosen; for a field the table
  std::string File;     ///< the file the entry stands in, as results show paths
  int64_t Line = 0;
  std::string AccessMode;
  std::string Detail;  ///< for SEARCH "WHOLE-INDEX" when no index bracket is used
  std::string DataMember;
  std::string TempRef;  ///< not empty for a temp-table
  bool IsStatic = false;
  bool IsAbstract = false;
  bool IsFinal = false;
  bool IsSerializable = false;
  std::vector<std::string> Inherits;
  std::vector<std::string> Implements;
  std::vector<XrefParameter> Parameters;
  static auto JsonFields() {
    using base::json::Field;
    using R = XrefReference;
    return std::tuple{Field("type", &R::Type),
                      Field("object", &R::Object),
                      Field("context", &R::Context).OmitEmpty(),
                      Field("file", &R::File),
                      Field("line", &R::Line),
                      Field("accessMode", &R::AccessMode).OmitEmpty(),
                      Field("detail", &R::Detail).OmitEmpty(),
                      Field("dataMember", &R::DataMember).OmitEmpty(),
                      Field("tempRef", &R::TempRef).OmitEmpty(),
                      Field("static", &R::IsStatic).OmitEmpty(),
                      Field("abstract", &R::IsAbstract).OmitEmpty(),
                      Field("final", &R::IsFinal).OmitEmpty(),
                      Field("serializable", &R::IsSerializable).OmitEmpty(),
                      Field("inherits", &R::Inherits).OmitEmpty(),
                      Field("implements", &R::Implements).OmitEmpty(),
                      Field("parameters", &R::Parameters).OmitEmpty()};
  }
};

/// What the cross-reference tool asks for.
struct XrefFilter {
  std::vector<std::string> Types;  ///< none: all but STRING, COMPILE, CPINTERNAL and CPSTREAM
  std::string Text;                ///< in the object or the context, without regard to case
  std::string File;                ///< in the entry's file, without regard to case
  int64_t Offset = 0;
  int64_t Limit = 0;  ///< 100 when 0 or less, at most 1000

  /// Whether one entry passes the filter (types and texts; not the page).
  bool Matches(const XrefReference& r) const;
};

/// The cross-reference of one file.
struct XrefResult : CompileHeader {
  std::optional<worker::Timing> Timing;
  std::map<std::string, int64_t> Counts;  ///< entries per type in the whole file, before filtering
  int64_t Total = 0;                      ///< entries that pass the filter
  int64_t Offset = 0;
  std::vector<XrefReference> References;
  int64_t NextOffset = 0;
  static auto JsonFields() {
    using base::json::Field;
    using R = XrefResult;
    return std::tuple_cat(
        std::tuple{Field("timing", &R::Timing).OmitEmpty()}, CompileHeader::LeadingFields(),
        std::tuple{Field("counts", &R::Counts), Field("total", &R::Total),
                   Field("offset", &R::Offset), Field("references", &R::References),
                   Field("nextOffset", &R::NextOffset).OmitEmpty()},
        CompileHeader::TrailingFields());
  }
};

/// Compiles one file with XREF-XML output and gives a page of its entries. Errors: the compile
/// step's, "reading the XREF-XML output: %w". A file that doesn't compile is a result with
/// `success` false.
base::Result<XrefResult> Xref(const base::Context& ctx, const Session& s, const std::string& file,
                              const XrefFilter& filter);

/// The entries of an XREF-XML text in document order, each file shown as results show paths.
/// Control characters other than tab and line ends are dropped first; the declared encoding is
/// ignored. Errors: the XML reader's.
base::Result<std::vector<XrefReference>> ParseXref(const Session& s, std::string_view xml);

/// The local paths of the source files an XREF-XML text names, in document order: the compiled
/// file and the include files it read.
base::Result<std::vector<std::string>> XrefFiles(const Session& s, std::string_view xml);

/// An XREF-XML text read once: XrefFiles' sources and ParseXref's entries.
struct XrefRead {
  std::vector<std::string> Sources;
  std::vector<XrefReference> References;
};

/// XrefFiles and ParseXref of one text with one reading of it. Errors: the XML reader's.
base::Result<XrefRead> ReadXref(const Session& s, std::string_view xml);

}  // namespace vexo::worker
