#include "internal/abl/token.h"

namespace vexo::abl {

const std::set<std::string, std::less<>>& BuiltinTypes() {
  static const std::set<std::string, std::less<>> kTypes = {"character",
                                                            "char",
                                                            "integer",
                                                            "int",
                                                            "int64",
                                                            "decimal",
                                                            "dec",
                                                            "logical",
                                                            "date",
                                                            "datetime",
                                                            "datetime-tz",
                                                            "handle",
                                                            "widget-handle",
                                                            "longchar",
                                                            "memptr",
                                                            "raw",
                                                            "rowid",
                                                            "recid",
                                                            "com-handle",
                                                            "blob",
                                                            "clob",
                                                            "byte",
                                                            "short",
                                                            "float",
                                                            "double",
                                                            "unsignedshort",
                                                            "unsigned-short",
                                                            "unsigned-byte",
                                                            "unsigned-integer",
                                                            "unsigned-int64",
                                                            "void",
                                                            "class",
                                                            "buffer",
                                                            "table",
                                                            "table-handle",
                                                            "dataset",
                                                            "dataset-handle"};
  return kTypes;
}

}  // namespace vexo::abl
