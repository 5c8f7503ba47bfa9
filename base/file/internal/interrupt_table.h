// The table of interrupt_cleanup.h as the owners of this module (temporary_file.h) fill it:
// an entry is made together with the file or directory it names, so that no signal can end
// the process in between, and forgotten once its owner has renamed or removed what it names.
//
//   InterruptCleanup entry;
//   int fd = MakeRemovedOnInterrupt(path, Made::kFile, open_new, entry);   // O_CREAT | O_EXCL
//   ... write, close, rename ...
//   entry.Forget();   // renamed or removed: no longer ours to remove
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace vexlo::base::file::internal {

struct InterruptSlot;

// What a maker makes: a file or a directory (removed after the files).
enum class Made { kFile, kDir };

// One entry of the table; empty until a creation below fills it.
class InterruptCleanup {
 public:
  InterruptCleanup() = default;
  ~InterruptCleanup() { Forget(); }
  InterruptCleanup(InterruptCleanup&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}
  InterruptCleanup& operator=(InterruptCleanup&& o) noexcept {
    if (this != &o) {
      Forget();
      slot_ = std::exchange(o.slot_, nullptr);
    }
    return *this;
  }

  // Takes the file out of the table. Call it once the file is renamed or removed.
  void Forget();

 private:
  friend int MakeRemovedOnInterrupt(const std::string& path, Made kind,
                                    const std::function<int(const char*)>& make,
                                    InterruptCleanup& entry);
  InterruptSlot* slot_ = nullptr;
};

// Makes `path` with `make` (given the table's own copy of the path; it returns a descriptor,
// 0, or -1 with errno set) and enters it in the table as `kind` before any of the signals of
// interrupt_cleanup.h can end the process in between. Returns what `make` returned, or -1
// with errno set; a failure leaves no entry. When the process is already ending by one of
// them, makes nothing and waits for the end. `make` runs inside the creation window: the rules
// at the top of interrupt_cleanup.h say what it may do.
int MakeRemovedOnInterrupt(const std::string& path, Made kind,
                           const std::function<int(const char*)>& make, InterruptCleanup& entry);

}  // namespace vexlo::base::file::internal
