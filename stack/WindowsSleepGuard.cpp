// Windows keeps the computer awake for a thread that says it needs the system
// (SetThreadExecutionState), and tells a user who shuts down meanwhile what a window is in the
// middle of (ShutdownBlockReasonCreate). Both are undone when the lock goes.
#include <windows.h>

#include <QString>

#include "core/DataFiles.h"
#include "core/DiagnosticLog.h"
#include "stack/SystemSleepGuard.h"

namespace vestrel {
namespace {

// The visible top-level window of this thread, if it has one: the window the user sees. The
// command line has none, and a shutdown asks it to end like any console program.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM found) {
  if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

class ExecutionStateLock : public SleepLock {
 public:
  ExecutionStateLock(HWND window) : window_(window) {}
  ~ExecutionStateLock() override {
    if (window_) ShutdownBlockReasonDestroy(window_);
    SetThreadExecutionState(ES_CONTINUOUS);
    NoteEvent("sleep lock released");
  }
  ExecutionStateLock(const ExecutionStateLock&) = delete;
  ExecutionStateLock& operator=(const ExecutionStateLock&) = delete;

 private:
  HWND window_;
};

class WindowsSleepGuard : public SleepGuard {
 public:
  std::unique_ptr<SleepLock> Hold(const std::string& why, const std::string& langSection) override {
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
      NoteEvent("no sleep lock, the upgrade goes on without it: SetThreadExecutionState failed");
      return nullptr;
    }
    HWND window = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindMainWindow, reinterpret_cast<LPARAM>(&window));
    if (window) {
      const std::wstring reason = DecodeText(why, langSection).toStdWString();
      if (!ShutdownBlockReasonCreate(window, reason.c_str())) window = nullptr;
    }
    NoteEvent(window ? "sleep lock taken (execution state, shutdown block reason)"
                     : "sleep lock taken (execution state)");
    return std::make_unique<ExecutionStateLock>(window);
  }
};

}  // namespace

std::unique_ptr<SleepGuard> CreateSystemSleepGuard() {
  return std::make_unique<WindowsSleepGuard>();
}

}  // namespace vestrel
