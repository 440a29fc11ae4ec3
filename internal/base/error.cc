/*
 * Builds Error values as immutable shared nodes linked through their causes, and defines the fixed
 * errors that callers compare by identity.
 */
#include "internal/base/error.h"

namespace vexo::base {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), nullptr}));
}

Error Error::Wrap(std::string message, Error cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(cause.node_)}));
}

const std::string& Error::message() const {
  // A static empty string lets message() return a reference even when there is no error.
  static const std::string empty;
  return node_ ? node_->Message : empty;
}

Error Error::cause() const { return node_ ? Error(node_->Cause) : Error(); }

bool Error::Is(const Error& target) const {
  // A no-error target matches only no error. Otherwise the chain is walked comparing node
  // pointers, so two errors with equal text made by separate New calls never match.
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n; n = n->Cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

// Each fixed error is a function-local static built on the first call, so every later call returns
// the same node and Is matches it.
#define VEXO_FIXED_ERROR(fn, text)             \
  const Error& fn() {                          \
    static const Error err = Error::New(text); \
    return err;                                \
  }

VEXO_FIXED_ERROR(ErrWorkerStopped, "OpenEdge worker stopped")
VEXO_FIXED_ERROR(ErrTimeLimit, "the request ran past its time limit")
VEXO_FIXED_ERROR(ErrNoResult, "OpenEdge session produced no result")
VEXO_FIXED_ERROR(ErrClassNotFound, "class not found")
VEXO_FIXED_ERROR(ErrNotFound, "not found")
VEXO_FIXED_ERROR(ErrShuttingDown, "VE-XO is shutting down")
VEXO_FIXED_ERROR(ErrNotInitialized, "not_initialized")
VEXO_FIXED_ERROR(ErrNotCHM, "not a valid CHM file")
VEXO_FIXED_ERROR(ErrInvalidLZX, "invalid LZX data")
VEXO_FIXED_ERROR(ErrCanceled, "context canceled")
VEXO_FIXED_ERROR(ErrDeadlineExceeded, "context deadline exceeded")

#undef VEXO_FIXED_ERROR

}  // namespace vexo::base
