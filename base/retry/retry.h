// Exponential back-off: retries an operation that failed, waiting longer after each failure.
//
//   retry::ExponentialBackOff b{.InitialInterval = 1s, .MaxInterval = 10s,
//                               .MaxElapsedTime = 120s, .MaxRetries = 6};
//   Result<Answer> r = retry::Retry([&] { return Ask(); }, b,
//       [](const Error& err, retry::Duration wait) { /* log the retry */ });
//
// The schedule: the current interval is set to InitialInterval when the first try begins.
// After each failed try the wait is drawn uniformly between the current interval times
// (1 - RandomizationFactor) and (1 + RandomizationFactor); the current interval then grows by
// Multiplier, or becomes MaxInterval once it has reached MaxInterval / Multiplier. Retrying
// stops, and the last failure is returned, when MaxRetries retries have been made or when the
// time elapsed since the first try began plus the drawn wait exceeds MaxElapsedTime. An
// operation marks a failure final with Permanent(err): Retry then returns err at once. The
// waits do not watch any call context: an operation that should give up when its context ends
// has to say so by failing permanently.
//
// The clock, the sleep and the random source are injectable, so that tests run no real waits.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/errors/errors.h"

namespace vexlo::base::retry {

using Duration = std::chrono::nanoseconds;

struct ExponentialBackOff {
  Duration InitialInterval = std::chrono::milliseconds(500);
  double RandomizationFactor = 0.5;
  double Multiplier = 1.5;
  Duration MaxInterval = std::chrono::seconds(60);
  // Zero: no limit on the elapsed time.
  Duration MaxElapsedTime = std::chrono::minutes(15);
  // Retries after the first try; negative: no limit.
  int MaxRetries = -1;
};

// Time and chance as the schedule sees them.
struct Clock {
  std::function<std::chrono::steady_clock::time_point()> Now;
  std::function<void(Duration)> Sleep;
  // A number drawn uniformly from [0, 1).
  std::function<double()> Random;
};

// The real clock, std::this_thread::sleep_for and a per-thread pseudo-random generator.
const Clock& SystemClock();

// Marks `err` as final: Retry stops and returns `err` itself.
Error Permanent(Error err);
// The error that Permanent marked, when `err` is such a mark.
std::optional<Error> PermanentCause(const Error& err);

// Called after a failed try that will be retried, with its error and the wait ahead.
using Notify = std::function<void(const Error& err, Duration wait)>;

// The state of one run of the schedule.
class Schedule {
 public:
  // Starts the elapsed-time clock and sets the current interval to the initial one.
  Schedule(const ExponentialBackOff& backoff, const Clock& clock);

  // The wait before the next try, or none when retrying has to stop.
  std::optional<Duration> Next();

 private:
  ExponentialBackOff b_;
  const Clock& clock_;
  std::chrono::steady_clock::time_point start_;
  double current_ns_;
  int retries_ = 0;
};

// Runs `op` (returning Result<T> for any T) until it succeeds, fails permanently or the
// schedule stops; returns its last result.
template <typename F>
std::invoke_result_t<F&> Retry(F&& op, const ExponentialBackOff& backoff, const Notify& notify = {},
                               const Clock& clock = SystemClock()) {
  Schedule schedule(backoff, clock);
  for (;;) {
    auto r = op();
    if (r) return r;
    if (std::optional<Error> final_err = PermanentCause(r.error())) return Fail(*final_err);
    std::optional<Duration> wait = schedule.Next();
    if (!wait) return r;
    if (notify) notify(r.error(), *wait);
    clock.Sleep(*wait);
  }
}

}  // namespace vexlo::base::retry
