#include "core/QtEventClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <limits>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <QSocketNotifier>

#include <cerrno>
#include <ctime>
#elif defined(_WIN32)
#include <windows.h>

#include <QWinEventNotifier>
#include <chrono>
#endif

namespace vestrel {

// Qt's own timers cannot end a wait on time on Linux: the GLib event loop that Qt uses there
// sleeps in whole milliseconds, rounded up, so a wait that handles an event midway (a report, a
// paint) ends anywhere up to a millisecond after its deadline. The link's 5 ms waits, two per
// block, came out about 5.4 ms long. A timerfd is watched by the same loop and wakes it at its
// deadline to the microsecond, whatever the loop's own timeout. Elsewhere, or when no descriptor
// can be had, a precise Qt timer marks the deadline.
//
// A deadline that fires ends the wait that armed it in the same pass of the loop, and the next
// wait of that level re-arms the descriptor, which clears it: the expiry need not be read in
// between (one system call less per wait on the way from the wake-up to what the caller does
// next). Only when the deadline fires while that wait is not the innermost one (a handler waits
// inside it) is the expiry read at once, so that the loop does not find the descriptor ready
// again and again until the outer wait resumes.
class QtEventClock::Alarm {
 public:
  // `innermost` tells whether the wait of this alarm's level is the one running now.
  explicit Alarm(std::function<bool()> innermost) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
#if defined(__linux__)
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                     [this, innermost = std::move(innermost)] {
                       if (descriptorArmed_ && innermost()) {
                         fired_ = true;
                       } else {
                         Drain();
                       }
                     });
#elif defined(_WIN32)
    // A waitable timer, watched by the same loop, marks the deadline to within the system's
    // timer resolution. CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803 on), which mingw-w64
    // does not name.
    timer_handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0x00000002, TIMER_ALL_ACCESS);
    if (!timer_handle_) timer_handle_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!timer_handle_) return;
    notifier_ = std::make_unique<QWinEventNotifier>(timer_handle_);
    QObject::connect(
        notifier_.get(), &QWinEventNotifier::activated, [this, innermost = std::move(innermost)] {
          (void)innermost;
          if (!handleArmed_) return;
          // The system's timer may come a little before the steady clock says;
          // the rest is waited for again, so that a wait is never short.
          const auto left = deadline_ - std::chrono::steady_clock::now();
          if (left <= std::chrono::steady_clock::duration::zero()) {
            fired_ = true;
            return;
          }
          LARGE_INTEGER due{};
          due.QuadPart = -std::max<LONGLONG>(
              1, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
          SetWaitableTimer(timer_handle_, &due, 0, nullptr, nullptr, FALSE);
        });
#else
    (void)innermost;
#endif
  }
  ~Alarm() {
#if defined(__linux__)
    notifier_.reset();
    if (fd_ >= 0) close(fd_);
#elif defined(_WIN32)
    notifier_.reset();
    if (timer_handle_) CloseHandle(timer_handle_);
#endif
  }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // Sets the alarm `ms` from now.
  void Arm(uint32_t ms) {
#if defined(__linux__)
    fired_ = false;  // setting the descriptor's time also clears an expiry left unread
    descriptorArmed_ = fd_ >= 0 && ArmDescriptor(ms);
    if (descriptorArmed_) return;
#elif defined(_WIN32)
    fired_ = false;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10'000;  // relative, in 100 ns
    handleArmed_ =
        timer_handle_ && SetWaitableTimer(timer_handle_, &due, 0, nullptr, nullptr, FALSE);
    if (handleArmed_) return;
#endif
    timer_.start(static_cast<int>(std::min<uint32_t>(ms, std::numeric_limits<int>::max())));
  }
  // The deadline has passed.
  bool Due() const {
#if defined(__linux__)
    if (descriptorArmed_) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      return now.tv_sec > deadline_.tv_sec ||
             (now.tv_sec == deadline_.tv_sec && now.tv_nsec >= deadline_.tv_nsec);
    }
#elif defined(_WIN32)
    if (handleArmed_) return fired_ || std::chrono::steady_clock::now() >= deadline_;
#endif
    return !timer_.isActive();
  }
  void Disarm() {
    timer_.stop();
#if defined(__linux__)
    if (!descriptorArmed_) return;
    descriptorArmed_ = false;
    // A deadline that fired leaves the descriptor disarmed, and its expiry for the next Arm to
    // clear: no more calls.
    if (fired_) return;
    const itimerspec off{};
    timerfd_settime(fd_, 0, &off, nullptr);
    Drain();
#elif defined(_WIN32)
    if (!handleArmed_) return;
    handleArmed_ = false;
    CancelWaitableTimer(timer_handle_);
#endif
  }

 private:
  QTimer timer_;
#if defined(__linux__)
  bool ArmDescriptor(uint32_t ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t ns = int64_t{now.tv_nsec} + int64_t{ms % 1000} * 1'000'000;
    deadline_.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000 + ns / 1'000'000'000);
    deadline_.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    const itimerspec spec{{0, 0}, deadline_};
    return timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr) == 0;
  }
  // Takes the expiry count, so that the loop does not find the descriptor ready again.
  void Drain() {
    uint64_t expirations = 0;
    ssize_t got = 0;
    while ((got = read(fd_, &expirations, sizeof expirations)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof expirations)) fired_ = true;
  }

  int fd_ = -1;
  bool descriptorArmed_ = false;
  bool fired_ = false;  // the armed deadline came
  std::unique_ptr<QSocketNotifier> notifier_;
  timespec deadline_{};
#elif defined(_WIN32)
  HANDLE timer_handle_ = nullptr;
  bool handleArmed_ = false;
  bool fired_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::unique_ptr<QWinEventNotifier> notifier_;
#endif
};

QtEventClock::QtEventClock() {
  elapsed_.start();
#if defined(__linux__)
  // The kernel may let a sleep of this thread run up to 50 us past its deadline by default, to
  // group wake-ups. The link's fixed waits come one after another, 200 of them a second during a
  // transfer, so that slack would add up; 1 us keeps each wait close to its length.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif
}
QtEventClock::~QtEventClock() = default;

uint32_t QtEventClock::TickMs() {
  return static_cast<uint32_t>(elapsed_.elapsed());
}

uint64_t QtEventClock::TickUs() {
  return static_cast<uint64_t>(elapsed_.nsecsElapsed()) / 1000;
}

void QtEventClock::PumpOnce() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool QtEventClock::WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  if (done()) return true;
  if (timeoutMs == 0) return false;

  // The alarm of this nesting level, armed once: nested waits each keep their own deadline, and
  // events handled meanwhile do not move it, so a wait lasts at least `timeoutMs`.
  if (alarms_.size() <= depth_) {
    const size_t level = depth_;
    alarms_.push_back(std::make_unique<Alarm>([this, level] { return depth_ == level + 1; }));
  }
  Alarm& alarm = *alarms_[depth_];
  alarm.Arm(timeoutMs);
  ++depth_;
  bool result = false;
  do {
    // Blocks until at least one event has been handled: the alarm, a report, a click.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    result = done();
    // Qt's Windows event loop takes the message that announces events posted from other threads
    // (a timer's, a notifier's) as the event handled, and hands the events themselves over only
    // at the start of the next processEvents, which then blocks for more: a handler posted on a
    // timer ran, and the wait slept on to its deadline. A pass that does not block hands them
    // over before the loop may block again.
    if (!result) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      result = done();
    }
  } while (!result && !alarm.Due());
  --depth_;
  alarm.Disarm();
  // A wait inside a handler: the wait around it may sit blocked in the event loop with its own
  // deadline already handled (on Windows the loop blocks again after handing over posted events,
  // such as that deadline's). A wake-up lets it look at its condition and deadline again.
  if (depth_ > 0)
    if (QAbstractEventDispatcher* dispatcher = QCoreApplication::eventDispatcher())
      dispatcher->wakeUp();
  return result;
}

void QtEventClock::Post(std::function<void()> fn, uint32_t delayMs) {
  QTimer::singleShot(static_cast<int>(delayMs), Qt::PreciseTimer, QCoreApplication::instance(),
                     std::move(fn));
}

}  // namespace vestrel
