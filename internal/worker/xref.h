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
  std::string name;
  std::string mode;
  std::string type;
  int64_t dimension = 0;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &XrefParameter::name), Field("mode", &XrefParameter::mode),
                      Field("type", &XrefParameter::type),
                      Field("dimension", &XrefParameter::dimension).OmitEmpty()};
  }
};

/// One entry of a compiled file's cross-reference.
struct XrefReference {
  std::string type;     ///< the reference type as the compiler writes it ("ACCESS", "SEARCH", ...)
  std::string object;   ///< the object identifier
  std::string context;  ///< for SEARCH the index chosen; for a field the table
  std::string file;     ///< the file the entry stands in, as results show paths
  int64_t line = 0;
  std::string accessMode;
  std::string detail;  ///< for SEARCH "WHOLE-INDEX" when no index bracket is used
  std::string dataMember;
  std::string tempRef;  ///< not empty for a temp-table
  bool isStatic = false;
  bool isAbstract = false;
  bool isFinal = false;
  bool isSerializable = false;
  std::vector<std::string> inherits;
  std::vector<std::string> implements;
  std::vector<XrefParameter> parameters;
  static auto JsonFields() {
    using base::json::Field;
    using R = XrefReference;
    return std::tuple{Field("type", &R::type),
                      Field("object", &R::object),
                      Field("context", &R::context).OmitEmpty(),
                      Field("file", &R::file),
                      Field("line", &R::line),
                      Field("accessMode", &R::accessMode).OmitEmpty(),
                      Field("detail", &R::detail).OmitEmpty(),
                      Field("dataMember", &R::dataMember).OmitEmpty(),
                      Field("tempRef", &R::tempRef).OmitEmpty(),
                      Field("static", &R::isStatic).OmitEmpty(),
                      Field("abstract", &R::isAbstract).OmitEmpty(),
                      Field("final", &R::isFinal).OmitEmpty(),
                      Field("serializable", &R::isSerializable).OmitEmpty(),
                      Field("inherits", &R::inherits).OmitEmpty(),
                      Field("implements", &R::implements).OmitEmpty(),
                      Field("parameters", &R::parameters).OmitEmpty()};
  }
};

/// What the cross-reference tool asks for.
struct XrefFilter {
  std::vector<std::string> types;  ///< none: all but STRING, COMPILE, CPINTERNAL and CPSTREAM
  std::string text;                ///< in the object or the context, without regard to case
  std::string file;                ///< in the entry's file, without regard to case
  int64_t offset = 0;
  int64_t limit = 0;  ///< 100 when 0 or less, at most 1000

  /// Whether one entry passes the filter (types and texts; not the page).
  bool Matches(const XrefReference& r) const;
};

/// The cross-reference of one file.
struct XrefResult : CompileHeader {
  std::optional<Timing> timing;
  std::map<std::string, int64_t> counts;  ///< entries per type in the whole file, before filtering
  int64_t total = 0;                      ///< entries that pass the filter
  int64_t offset = 0;
  std::vector<XrefReference> references;
  int64_t nextOffset = 0;
  static auto JsonFields() {
    using base::json::Field;
    using R = XrefResult;
    return std::tuple_cat(std::tuple{Field("timing", &R::timing).OmitEmpty()},
                          CompileHeader::LeadingFields(),
                          std::tuple{Field("counts", &R::counts),
                                     Field("total", &R::total),
                                     Field("offset", &R::offset),
                                     Field("references", &R::references),
                                     Field("nextOffset", &R::nextOffset).OmitEmpty()},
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

}  // namespace vexo::worker
