#include "base/thread/thread.h"

#include <system_error>

namespace vexlo::base::thread {

Result<std::thread> Start(const std::function<void()>& fn) {
  try {
    return std::thread(fn);
  } catch (const std::system_error& e) {
    return Fail(Errorf("{}", e.code().message()));
  }
}

}  // namespace vexlo::base::thread
