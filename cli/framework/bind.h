// Bind: the one way a command hands its parsed flags and arguments to its run function. The
// command owns an options struct; its flags are registered with pointers into that struct;
// when the command runs, the run function gets the options (the flags as parsed, and the
// arguments in the member named for them) and the command's streams. The framework and the
// command line stay out of the run function, which a test calls with options of its own.
//
//   struct DeleteOptions {
//     Platform platform;
//     std::string rule_name{};  // every member has an initializer, so that designated
//     bool json = false;        // initializers may leave it out without a warning
//   };
//   Status RunDelete(const DeleteOptions& opts, base::io::Streams& streams);
//
//   auto cmd = std::make_unique<Command>("delete", "Deletes a rule");
//   auto& opts = framework::Bind<DeleteOptions>(*cmd, {.platform = platform}, RunDelete);
//   cmd->Flags().StringVar(&opts.rule_name, "rule_name", "", "", "the name of the rule");
//   cmd->Flags().BoolVar(&opts.json, "json", "", false, "output results in JSON format");
//
// A command that takes arguments names the member that receives them: all of them
// (`Args Options::*`) or the first one, an empty text when there is none
// (`std::string Options::*`):
//
//   auto& opts = framework::Bind<DetonateOptions>(*cmd, {.platform = platform},
//                                                 &DetonateOptions::hashes, RunDetonate);
//
// Without such a member the arguments are not passed on (the validator decides whether any
// are accepted).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/command.h"

namespace vexlo::cli::framework {

// The work of a command over its options.
template <typename Options>
using RunFunc = std::function<Status(const Options&, base::io::Streams&)>;

namespace bind_internal {

// The action of every Bind: a copy of the options, `fill` puts the arguments into it, `run`
// does the work. The copy keeps one run's arguments out of the next.
template <typename Options, typename Fill>
Options& BindFilled(Command& cmd, Options defaults, RunFunc<Options> run, Fill fill) {
  auto opts = std::make_shared<Options>(std::move(defaults));
  cmd.run = [opts, run = std::move(run), fill](Command& self, const Args& given) -> Status {
    Options filled = *opts;
    fill(filled, given);
    return run(filled, self.streams());
  };
  return *opts;
}

}  // namespace bind_internal

// Makes `run` the command's action over options that start as `defaults`; returns the
// options, which live as long as the command, for the flags to be registered into.
template <typename Options>
Options& Bind(Command& cmd, Options defaults, std::type_identity_t<RunFunc<Options>> run) {
  return bind_internal::BindFilled<Options>(cmd, std::move(defaults), std::move(run),
                                            [](Options&, const Args&) {});
}

// The same, with the arguments in `args` of the options the run function gets.
template <typename Options>
Options& Bind(Command& cmd, Options defaults, Args Options::*args,
              std::type_identity_t<RunFunc<Options>> run) {
  return bind_internal::BindFilled<Options>(
      cmd, std::move(defaults), std::move(run),
      [args](Options& o, const Args& given) { o.*args = given; });
}

// The same, with the first argument (empty when none is given) in `arg`.
template <typename Options>
Options& Bind(Command& cmd, Options defaults, std::string Options::*arg,
              std::type_identity_t<RunFunc<Options>> run) {
  return bind_internal::BindFilled<Options>(
      cmd, std::move(defaults), std::move(run), [arg](Options& o, const Args& given) {
        o.*arg = given.empty() ? std::string() : given.front();
      });
}

}  // namespace vexlo::cli::framework
