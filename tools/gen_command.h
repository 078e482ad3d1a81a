// SPDX-License-Identifier: MIT
// The command line of `tslv gen cpp` and `tslv gen ksy` (docs/codegen.md).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tslv::tool {

struct GenCommand {
  std::string schemaPath;
  std::string outDir;
  std::string ns;
  bool example = false;
  std::string ksyOut = "-";
  CLI::App* cpp = nullptr;
  CLI::App* ksy = nullptr;
};

// Adds `gen` with its two subcommands to app; returns the `gen` subcommand.
CLI::App* addGenCommand(CLI::App& app, GenCommand& command);
// Runs the subcommand that was given; the exit status.
int runGenCommand(const GenCommand& command);

}  // namespace tslv::tool
