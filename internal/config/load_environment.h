// Turning a project's configuration into one of its environments: the one way every caller (the
// MCP tools, the command line) loads a configuration and treats its problem lines.
#pragma once

#include <functional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/model.h"
#include "internal/platform/env.h"

namespace vexo::config {

/// How a caller treats the configuration's problem lines. Warnings always travel with the
/// result (Model::Problems); error lines refuse where the caller asks for it.
struct LoadPolicy {
  /// The user configuration file to read (see Options).
  Options Config;
  /// Refuse a configuration with a line beginning "error:" (the MCP tools); the command line
  /// goes on.
  bool RefuseErrors = false;
  /// Called with each problem line, in order, before anything can fail, and then, when the model
  /// is Restricted, once with the remedy those lines leave out (Trust::RemedyLine); may be empty.
  std::function<void(const std::string&)> Report;
  /// The environment variables read; must outlive the model.
  const platform::Environ* Env = &platform::ProcessEnviron();
  /// The call's context: its end stops the loading, which then fails with its error.
  base::Context Ctx = base::Context::Background();
};

/// A project's configuration with one of its environments resolved.
struct LoadedEnvironment {
  config::Model Model;  // its Problems hold every problem line, warnings and the environment's
                        // restrictions included
  Environment Env;
};

/// The refusal of a configuration with error lines: "configuration problems:" followed by each
/// line beginning "error:", one per line; no error when it has none.
base::Error RefuseErrorLines(const Model& model);

/// Loads the configuration of the project at `root`, reports its problem lines to
/// `policy.Report` and, with `policy.RefuseErrors`, refuses error lines (RefuseErrorLines).
base::Result<Model> LoadModel(const std::string& root, const LoadPolicy& policy);

/// LoadModel, with the environment `name` resolved (empty: the default one) before the lines are
/// reported: the lines of its Restrictions that the model's problems don't hold yet are added to
/// them (and the model is then Restricted).
/// Errors: those of LoadModel and Model::Resolve (an unknown environment among them).
base::Result<LoadedEnvironment> LoadEnvironment(const std::string& root, const std::string& name,
                                                const LoadPolicy& policy);

}  // namespace vexo::config
