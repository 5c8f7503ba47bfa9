// Stack traces for the diagnostic logger: the calling thread's stack, and the stacks of every
// thread of the process for the logger's fatal path.
//
//   stackdump::Stack s = stackdump::Caller(0);   // starts at the function that called Caller
//   std::string all = stackdump::AllThreads();   // the calling thread first
//
// Text form: a header line "thread <tid> [<state>]:", then two lines per call frame, innermost
// first: the function's (demangled) name, then a tab, the object file and the offset of the
// return address in it, so that addr2line can find the source line. Functions of the program
// itself are named only when its symbols are exported (linked with ENABLE_EXPORTS/-rdynamic);
// otherwise their frame shows "???" and the offset.
//
// AllThreads asks each other thread for its stack with a real-time signal (SIGRTMIN + 5),
// whose handler it installs and leaves installed: a signal queued for a thread that answers
// late must not end the process by its default action. No other code handles that signal.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vexlo::base::log::internal::stackdump {

struct Stack {
  std::string text;        // the text form above, ending with a line feed
  std::vector<void*> pcs;  // the return addresses, innermost first
};

// The calling thread's stack. `skip` frames above the caller of Caller are left out, so
// Caller(0) starts at the function that called it.
Stack Caller(int skip);

// How long AllThreads waits for each interrupted thread by default.
inline constexpr std::chrono::milliseconds kAnswerWait{500};

// The stack traces of every thread of the process, the calling thread first, each one
// followed by a blank line. The other threads are interrupted with a signal to read their
// stacks; a thread that does not answer within `answer_wait` is listed without frames (tests
// give a longer wait: a loaded machine, or a sanitizer build, can take longer to schedule it).
std::string AllThreads(std::chrono::milliseconds answer_wait = kAnswerWait);

// The text form of one thread's stack (exposed for tests).
std::string Format(long tid, const std::string& state, const std::vector<void*>& pcs);

}  // namespace vexlo::base::log::internal::stackdump
