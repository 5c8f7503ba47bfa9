// The compatibility check: looks, without any network call, for software on this machine
// that commonly gets in the way of the platform's agents and uploads — endpoint security and
// antivirus products, zero-trust and proxy agents — and reports them with the host
// firewall's state and the proxy environment variables, as plain text on standard output
// and, on request, in a file.
//
//   CompatibilityOptions opts{.output = "report.txt"};
//   Status done = RunCompatibility(opts, streams);
//
// Products are recognised by the catalogue (internal/catalog.h), through the lists of the
// operating system the check runs on: by their running processes and by their install paths.
// On Windows the process list comes from `tasklist`; elsewhere from a small reader of /proc
// that gives the same rows (image name and process id) (internal/process_list.h). The
// firewall state comes from `netsh`. Neither failing stops the report. The report's text, and its
// firewall and proxy lines, are made by internal/report.h.
#pragma once

#include <memory>
#include <string>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"
#include "cli/internal/platform.h"

namespace vexlo::cli::verify {

struct CompatibilityOptions {
  std::string output;  // also write the report to this file
  base::context::CallContext ctx;
};

Status RunCompatibility(const CompatibilityOptions& opts, base::io::Streams& streams);

// The `compatibility` command; it needs nothing of the platform.
std::unique_ptr<framework::Command> NewCompatibilityCmd(const Platform& platform);

}  // namespace vexlo::cli::verify
