// vestrel-bench-session: the tool's own window and code path, in one process, against
// vestrel-emulator, timed from inside.
//
// It builds the real TfrmMain with QtEventClock and a SocketHidController to the emulator's
// socket, exactly as the tool does (without the hidraw part and the single-instance guard), and
// times:
//   - the connection: from the adaptor bound (its data handler installed) to the lamp turning
//     lime and to the end of the settings read that follows (the first identification);
//   - with --upgrade LABEL: the Upgrade command for that label, from btnUpdateFirmwareClick() being
//     called to its return (rules, catalogue query, package decoding, both transfers with their
//     settle waits, and the closing message, which is answered at once);
//   - how long the waits of the upgrade lasted (the clock given to the window records them), which
//     splits its time into waiting and working;
//   - the peak resident memory of the process (VmHWM) at the end.
// Modal windows are answered through the tool's modal hook: OK, or Yes for a question.
//
// Prints one JSON object on stdout. Exit status 0 when everything it was asked for succeeded.
#include <sys/resource.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Info.h"
#include "app/LampShape.h"
#include "app/Main.h"
#include "app/Modal.h"
#include "core/QtEventClock.h"
#include "core/State.h"
#include "hid/SocketHidController.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double MsSince(SteadyClock::time_point start, SteadyClock::time_point now) {
  return std::chrono::duration<double, std::milli>(now - start).count();
}

// A field of /proc/self/status in KiB (VmHWM, VmRSS); -1 when it cannot be read.
long StatusKiB(const char* field) {
  QFile file(QStringLiteral("/proc/self/status"));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith(prefix))
      return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The device the tool binds, passed through; installing a data handler is the binding.
class TimedDevice : public vestrel::HidDevice {
 public:
  TimedDevice(std::unique_ptr<vestrel::HidDevice> inner, std::function<void()> onBound)
      : inner_(std::move(inner)), onBound_(std::move(onBound)) {}

  uint16_t VendorId() const override { return inner_->VendorId(); }
  uint16_t ProductId() const override { return inner_->ProductId(); }
  std::string ProductName() const override { return inner_->ProductName(); }
  bool OpenedReadWrite() const override { return inner_->OpenedReadWrite(); }
  uint16_t OutputReportLength() const override { return inner_->OutputReportLength(); }
  bool WriteReport(const uint8_t* data, size_t length) override {
    return inner_->WriteReport(data, length);
  }
  void SetReadSleepTime(int ms) override { inner_->SetReadSleepTime(ms); }
  void SetDataHandler(DataHandler handler) override {
    const bool binding = static_cast<bool>(handler);
    if (!binding) {
      inner_->SetDataHandler(nullptr);
      return;
    }
    // The handler is handed on as it is: reports reach the tool without a detour.
    inner_->SetDataHandler([this, handler = std::move(handler)](
                               vestrel::HidDevice&, uint8_t reportId, const uint8_t* data,
                               uint16_t size) { handler(*this, reportId, data, size); });
    onBound_();
  }

 private:
  std::unique_ptr<vestrel::HidDevice> inner_;
  std::function<void()> onBound_;
};

class TimedController : public vestrel::HidController {
 public:
  TimedController(const QString& socketPath, std::function<void()> onBound)
      : inner_(socketPath), onBound_(std::move(onBound)) {}

  void SetDeviceChangeHandler(std::function<void()> handler) override {
    inner_.SetDeviceChangeHandler(std::move(handler));
  }
  void Enumerate(const std::function<bool(vestrel::HidDevice&, int)>& visit) override {
    inner_.Enumerate(visit);
  }
  std::unique_ptr<vestrel::HidDevice> CheckOut(int index) override {
    std::unique_ptr<vestrel::HidDevice> device = inner_.CheckOut(index);
    if (!device) return nullptr;
    return std::make_unique<TimedDevice>(std::move(device), onBound_);
  }

 private:
  vestrel::SocketHidController inner_;
  std::function<void()> onBound_;
};

// Notes when the identification's steps show on the tool's window: the lamp Shape1 turning lime,
// and the busy cursor going after that.
class WindowWatch : public QObject {
 public:
  explicit WindowWatch(TfrmMain& window) : window_(window) {
    auto* lamp = window.findChild<vestrel::app::LampShape*>(QStringLiteral("Shape1"));
    connect(lamp, &vestrel::app::LampShape::ColourChanged, this, [this](uint32_t colour) {
      if (colour == vestrel::Colour::Lime && !lime_) {
        lime_ = true;
        if (onLime) onLime();
      }
    });
    window.installEventFilter(this);
  }

  std::function<void()> onLime;
  std::function<void()> onReady;  // the settings read after the lamp turned lime has ended

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The settings read is the only operation that sets the busy cursor while the lamp is lime.
    if (watched == &window_ && event->type() == QEvent::CursorChange && lime_ && !ready_ &&
        window_.cursor().shape() != Qt::WaitCursor) {
      ready_ = true;
      if (onReady) onReady();
    }
    return false;
  }

 private:
  TfrmMain& window_;
  bool lime_ = false;
  bool ready_ = false;
};

// The tool's clock, with a record of how long its waits last. Every wait of the link goes through
// WaitUntil, so the record splits a transfer into the time spent waiting (the fixed waits and how
// late they end) and the time spent working between them. Nested waits (a handler waiting inside
// a wait) are counted in the outer one only.
class RecordingClock : public vestrel::QtEventClock {
 public:
  struct Tally {
    long count = 0;
    double totalMs = 0;
  };

  bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) override {
    if (depth_++ > 0) {
      const bool result = QtEventClock::WaitUntil(done, timeoutMs);
      --depth_;
      return result;
    }
    const SteadyClock::time_point start = SteadyClock::now();
    const bool result = QtEventClock::WaitUntil(done, timeoutMs);
    const double ms = MsSince(start, SteadyClock::now());
    --depth_;
    // Waits that ran to their deadline, by length; waits that a condition ended, apart.
    Tally& tally = result ? ended_ : byTimeout_[timeoutMs];
    ++tally.count;
    tally.totalMs += ms;
    return result;
  }

  void Reset() {
    byTimeout_.clear();
    ended_ = {};
  }
  double TotalMs() const {
    double total = ended_.totalMs;
    for (const auto& [timeout, tally] : byTimeout_)
      total += tally.totalMs;
    return total;
  }
  // {"5": {"count": .., "mean_ms": ..}, ..., "condition": {...}}
  std::string Json() const {
    std::string out = "{";
    auto add = [&out](const std::string& name, const Tally& tally) {
      if (out.size() > 1) out += ", ";
      char text[160];
      std::snprintf(text, sizeof text, "\"%s\": {\"count\": %ld, \"mean_ms\": %.4f}", name.c_str(),
                    tally.count, tally.count ? tally.totalMs / tally.count : 0.0);
      out += text;
    };
    for (const auto& [timeout, tally] : byTimeout_)
      add(std::to_string(timeout), tally);
    add("condition", ended_);
    return out + "}";
  }

 private:
  int depth_ = 0;
  std::map<uint32_t, Tally> byTimeout_;
  Tally ended_;
};

struct Options {
  QString socket;
  std::string label;  // empty: connection only
  int timeoutS = 300;
};

bool ParseOptions(int argc, char* argv[], Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--socket" && hasValue) {
      options.socket = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--upgrade" && hasValue) {
      options.label = argv[++i];
    } else if (arg == "--timeout-s" && hasValue) {
      options.timeoutS = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return !options.socket.isEmpty() && options.timeoutS > 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: vestrel-bench-session --socket PATH [--upgrade LABEL] [--timeout-s N]\n"
                 "Run with VESTREL_DATA_DIR naming the folder of settings.db3.\n");
    return 2;
  }

  QApplication app(argc, argv);
  const SteadyClock::time_point start = SteadyClock::now();

  std::vector<std::string> messages;
  vestrel::app::SetModalRunner([&messages](QDialog& dialog) {
    if (auto* info = qobject_cast<TfrmInfo*>(&dialog)) {
      messages.push_back(info->Message().toStdString());
    } else if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
      messages.push_back(box->text().toStdString());
      if (box->standardButtons() & QMessageBox::Yes) return static_cast<int>(QMessageBox::Yes);
    }
    return static_cast<int>(QDialog::Accepted);
  });

  double boundMs = -1, limeMs = -1, readyMs = -1, upgradeMs = -1, upgradeCpuS = -1;
  double upgradeWaitMs = -1;
  std::string upgradeWaits = "{}";
  long rssBeforeUpgradeKiB = -1;
  std::string upgradeStatus;
  bool failed = false;
  std::string failure;

  RecordingClock clock;
  auto controller = std::make_unique<TimedController>(
      options.socket, [&] { boundMs = MsSince(start, SteadyClock::now()); });
  TfrmMain window(clock, std::move(controller));
  WindowWatch watch(window);

  auto finish = [&] { QTimer::singleShot(0, &app, &QCoreApplication::quit); };

  std::function<void()> runUpgrade = [&] {
    // Like a click: only while no poll or command runs.
    if (window.State().Polling || window.State().DeviceAnswering) {
      QTimer::singleShot(1, &app, runUpgrade);
      return;
    }
    int index = -1;
    for (int i = 0; i < window.Screen().SoftwareCount(); ++i) {
      window.Screen().SetSoftwareIndex(i);
      if (window.Screen().SoftwareText() == options.label) index = i;
    }
    if (index < 0) {
      failed = true;
      failure = "the catalogue lists no label " + options.label;
      finish();
      return;
    }
    window.Screen().SetSoftwareIndex(index);
    messages.clear();
    rssBeforeUpgradeKiB = StatusKiB("VmRSS");
    const double cpuBefore = ProcessorSeconds();
    clock.Reset();
    const SteadyClock::time_point clicked = SteadyClock::now();
    window.btnUpdateFirmwareClick();
    upgradeMs = MsSince(clicked, SteadyClock::now());
    upgradeWaitMs = clock.TotalMs();
    upgradeWaits = clock.Json();
    upgradeCpuS = ProcessorSeconds() - cpuBefore;
    upgradeStatus = window.Screen().StatusText();
    const std::string success = window.Texts().Message("upgrade_succ");
    if (upgradeStatus != success) {
      failed = true;
      failure = "the upgrade did not succeed: " + upgradeStatus;
    }
    finish();
  };

  watch.onLime = [&] { limeMs = MsSince(start, SteadyClock::now()); };
  watch.onReady = [&] {
    readyMs = MsSince(start, SteadyClock::now());
    // Looked at once the poll that identified the ESC has returned.
    QTimer::singleShot(0, &app, [&] {
      if (!window.State().Connected ||
          !window.Screen().ListEnabled(vestrel::SettingList::cbBrake)) {
        failed = true;
        failure = "the settings read failed";
        finish();
      } else if (options.label.empty()) {
        finish();
      } else {
        runUpgrade();
      }
    });
  };
  QTimer::singleShot(options.timeoutS * 1000, &app, [&] {
    failed = true;
    failure = "timed out";
    QCoreApplication::quit();
  });

  window.show();
  QApplication::exec();

  const long hwmKiB = StatusKiB("VmHWM");
  std::printf(
      "{\"ok\": %s, \"failure\": %s, \"bound_ms\": %.3f, \"lime_ms\": %.3f, \"ready_ms\": %.3f, "
      "\"upgrade_ms\": %.3f, \"upgrade_cpu_s\": %.3f, \"upgrade_status\": %s, "
      "\"upgrade_wait_ms\": %.3f, \"upgrade_waits\": %s, "
      "\"rss_before_upgrade_kib\": %ld, \"vmhwm_kib\": %ld, \"messages\": [",
      failed ? "false" : "true", JsonText(failure).c_str(), boundMs, limeMs, readyMs, upgradeMs,
      upgradeCpuS, JsonText(upgradeStatus).c_str(), upgradeWaitMs, upgradeWaits.c_str(),
      rssBeforeUpgradeKiB, hwmKiB);
  for (size_t i = 0; i < messages.size(); ++i)
    std::printf("%s%s", i ? ", " : "", JsonText(messages[i]).c_str());
  std::printf("]}\n");
  std::fflush(stdout);
  return failed ? 1 : 0;
}
