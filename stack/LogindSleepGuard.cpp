/*
 * Asks the login manager on the system bus for a block inhibitor on sleep, shutdown and idle, and
 * wraps a duplicate of the file descriptor it hands back in an InhibitorLock, whose destruction
 * closes it and so ends the lock. Each request opens its own PrivateBus, which is disconnected
 * when Hold returns, after the descriptor has been duplicated. Every path that cannot take the
 * lock goes through GoOnWithout, which notes why in the diagnostic log and returns nullptr, so the
 * caller carries on without the lock.
 */
#include "stack/LogindSleepGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QVariant>
#include <atomic>
#include <exception>

#include "core/DataFiles.h"
#include "core/DiagnosticLog.h"
#include "stack/SystemSleepGuard.h"

namespace vestrel {
namespace {

constexpr char kStandardSystemBus[] = "unix:path=/run/dbus/system_bus_socket";
constexpr char kWhat[] = "sleep:shutdown:idle";

// Owns the duplicated descriptor; with copying deleted, only one object closes it, and only once.
class InhibitorLock : public SleepLock {
 public:
  explicit InhibitorLock(int fd) : fd_(fd) {}
  ~InhibitorLock() override {
    ::close(fd_);
    NoteEvent("sleep lock released");
  }
  InhibitorLock(const InhibitorLock&) = delete;
  InhibitorLock& operator=(const InhibitorLock&) = delete;

 private:
  int fd_;
};

// A connection of its own for each request, closed once the answer is in: the lock lives in the
// file descriptor, not in the connection.
class PrivateBus {
 public:
  // Qt keys bus connections by name and hands back the existing one for a name already in use; the
  // counter makes each name new, so every request gets a connection of its own.
  explicit PrivateBus(const QString& address)
      : name_(QStringLiteral("vestrel-sleep-guard-%1").arg(++count_)),
        bus_(QDBusConnection::connectToBus(address, name_)) {}
  ~PrivateBus() { QDBusConnection::disconnectFromBus(name_); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  QDBusConnection& Bus() { return bus_; }

 private:
  static inline std::atomic<int> count_{0};
  QString name_;
  QDBusConnection bus_;
};

std::unique_ptr<SleepLock> GoOnWithout(const QString& why) {
  NoteEvent(("no sleep lock, the upgrade goes on without it: " + why).toStdString());
  return nullptr;
}

}  // namespace

std::unique_ptr<SleepLock> LogindSleepGuard::Hold(const std::string& why,
                                                  const std::string& langSection) {
  try {
    // An unset or empty variable falls back to the standard socket path.
    const QString address = qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")
                                ? QString::fromLatin1(kStandardSystemBus)
                                : qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    PrivateBus connection(address);
    QDBusConnection& bus = connection.Bus();
    if (!bus.isConnected())
      return GoOnWithout(
          QStringLiteral("no system bus at %1 (%2)").arg(address, bus.lastError().message()));

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // Inhibit takes what, who, why and mode in this order; the reason sent is `why` as DecodeText
    // renders it for `langSection`.
    call << QString::fromLatin1(kWhat) << QStringLiteral("Vestrel") << DecodeText(why, langSection)
         << QStringLiteral("block");
    // The window keeps handling its events while logind answers.
    const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, timeoutMs_);
    if (reply.type() != QDBusMessage::ReplyMessage)
      return GoOnWithout(QStringLiteral("the login manager did not grant it (%1: %2)")
                             .arg(reply.errorName(), reply.errorMessage()));
    const QList<QVariant> arguments = reply.arguments();
    // The reply must carry exactly one argument; any other count yields an invalid descriptor,
    // which the check below turns into nullptr.
    const QDBusUnixFileDescriptor handed =
        arguments.size() == 1 ? qvariant_cast<QDBusUnixFileDescriptor>(arguments.front())
                              : QDBusUnixFileDescriptor();
    if (!handed.isValid())
      return GoOnWithout(QStringLiteral("the login manager's answer holds no file descriptor"));
    // A descriptor of our own: the copies in the answer close when it goes.
    const int fd = ::fcntl(handed.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return GoOnWithout(QStringLiteral("the lock's file descriptor cannot be kept"));
    NoteEvent(std::string("sleep lock taken (") + kWhat + ")");
    return std::make_unique<InhibitorLock>(fd);
  } catch (const std::exception&) {
    return GoOnWithout(QStringLiteral("out of memory"));
  }
}

std::unique_ptr<SleepGuard> CreateSystemSleepGuard() {
  return std::make_unique<LogindSleepGuard>();
}

}  // namespace vestrel
