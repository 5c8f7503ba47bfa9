/*
 * Draws the waits between the tries of a failing operation and marks failures that must not be
 * retried. A Schedule carries the current interval and the retry count from one Next call to the
 * next; each call draws from the interval before growing it, then checks the elapsed time. A final
 * failure travels as a PermanentNode around the real error, which PermanentCause takes out again.
 */
#include "base/retry/retry.h"

#include <random>
#include <thread>

namespace vexlo::base::retry {
namespace {

class PermanentNode final : public errors::ErrorNode {
 public:
  explicit PermanentNode(Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.message(); }
  std::optional<Error> Unwrap() const override { return err_; }
  const Error& err() const { return err_; }

 private:
  Error err_;
};

double RandomUnit() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

const Clock& SystemClock() {
  static const Clock c{
      .Now = [] { return std::chrono::steady_clock::now(); },
      .Sleep = [](Duration d) { std::this_thread::sleep_for(d); },
      .Random = RandomUnit,
  };
  return c;
}

Error Permanent(Error err) { return Error(std::make_shared<PermanentNode>(std::move(err))); }

std::optional<Error> PermanentCause(const Error& err) {
  // Tests only the node that `err` itself holds, so a mark wrapped in a further error is not
  // found.
  if (auto* p = dynamic_cast<const PermanentNode*>(err.node())) return p->err();
  return std::nullopt;
}

// The clock is kept by reference and must outlive the schedule; the back-off settings are copied.
Schedule::Schedule(const ExponentialBackOff& backoff, const Clock& clock)
    : b_(backoff),
      clock_(clock),
      start_(clock.Now()),
      current_ns_(static_cast<double>(backoff.InitialInterval.count())) {}

std::optional<Duration> Schedule::Next() {
  if (b_.MaxRetries >= 0 && retries_ >= b_.MaxRetries) return std::nullopt;

  const double delta = b_.RandomizationFactor * current_ns_;
  const double low = current_ns_ - delta;
  const double high = current_ns_ + delta;
  const auto wait = Duration(static_cast<Duration::rep>(low + clock_.Random() * (high - low)));

  const double max_ns = static_cast<double>(b_.MaxInterval.count());
  // Comparing before multiplying keeps the interval within the maximum: at 2 s with multiplier 2
  // and maximum 3 s, 2 >= 1.5 holds and the next interval is 3 s.
  if (current_ns_ >= max_ns / b_.Multiplier) {
    current_ns_ = max_ns;
  } else {
    current_ns_ *= b_.Multiplier;
  }

  if (b_.MaxElapsedTime > Duration::zero() && (clock_.Now() - start_) + wait > b_.MaxElapsedTime) {
    return std::nullopt;
  }
  ++retries_;
  return wait;
}

}  // namespace vexlo::base::retry
