#include "hid/SocketHidController.h"

#if defined(Q_OS_UNIX)
#include <sys/socket.h>

#include <cerrno>
#endif

#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include <utility>
#include <vector>

#include "hid/EmulatorLink.h"
#include "hid/ListedDevice.h"

namespace vestrel {

class SocketDevice;

// State of the connection, shared with the device objects so that a device outliving its
// connection (or the controller) fails its writes instead of touching a dead socket.
struct SocketHidController::Link {
  std::unique_ptr<QLocalSocket> socket;  // null once the controller is gone
  emulink::MessageReader reader;
  bool present = false;     // the 'A' message came on the current connection
  uint64_t generation = 0;  // counts plug-ins; a device belongs to one
  emulink::AdaptorHello hello;
  SocketDevice* checkedOut = nullptr;  // the device handed out for this generation
};

namespace {

// A transfer writes a message a hundred times a second. QLocalSocket::write copies it into the
// socket's buffer and turns on the write notifier, and flush() writes it and turns the notifier off
// again: two changes to the event loop's watch list per report. With nothing queued in that
// buffer the message goes to the descriptor at once (a local socket takes a few dozen bytes
// without blocking). Returns the bytes sent (fewer, possibly 0, when the descriptor would block
// or Qt still holds unsent bytes, which must go first), or -1 when the connection is broken.
qint64 SendDirect(QLocalSocket& socket, const char* bytes, qint64 size) {
#if defined(Q_OS_UNIX)
  const qintptr fd = socket.socketDescriptor();
  if (fd < 0 || socket.bytesToWrite() > 0) return 0;
  for (;;) {
    const ssize_t sent =
        ::send(static_cast<int>(fd), bytes, static_cast<size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<qint64>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    // The emulator went; the socket sees the end of the stream and unplugs the adaptor.
    return -1;
  }
#else
  (void)socket;
  (void)bytes;
  (void)size;
  return 0;
#endif
}

}  // namespace

class SocketDevice : public HidDevice {
 public:
  SocketDevice(std::shared_ptr<SocketHidController::Link> link, std::string path)
      : link_(std::move(link)),
        generation_(link_->generation),
        hello_(link_->hello),
        path_(std::move(path)) {
    link_->checkedOut = this;
  }
  ~SocketDevice() override {
    if (link_->checkedOut == this) link_->checkedOut = nullptr;
  }

  uint16_t VendorId() const override { return hello_.vendorId; }
  uint16_t ProductId() const override { return hello_.productId; }
  std::string ProductName() const override { return hello_.product; }
  std::string Path() const override { return path_; }
  bool OpenedReadWrite() const override { return true; }
  uint16_t OutputReportLength() const override { return hello_.outputReportLength; }

  bool WriteReport(const uint8_t* data, size_t length) override {
    if (!Current() || !data || length == 0) return false;
    const std::vector<uint8_t> message =
        emulink::EncodeMessage(emulink::kOutputMessage, data, length);
    if (message.empty()) return false;
    QLocalSocket& socket = *link_->socket;
    const char* bytes = reinterpret_cast<const char*>(message.data());
    const qint64 size = static_cast<qint64>(message.size());
    const qint64 sent = SendDirect(socket, bytes, size);
    if (sent < 0) return false;
    if (sent == size) return true;
    // What the socket did not take now goes through Qt's buffer, after whatever waits there.
    const qint64 written = socket.write(bytes + sent, size - sent);
    socket.flush();
    return written == size - sent;
  }

  void SetReadSleepTime(int) override {}  // reports arrive as socket events; nothing sleeps
  void SetDataHandler(DataHandler handler) override { handler_ = std::move(handler); }

  // An input report of the current connection, report ID first.
  void Deliver(const std::vector<uint8_t>& report) {
    if (report.empty() || !handler_) return;
    auto handler = handler_;  // the handler may clear itself or end this device
    const size_t size = std::min<size_t>(report.size() - 1, 0xFFFF);
    handler(*this, report[0], report.data() + 1, static_cast<uint16_t>(size));
  }

 private:
  bool Current() const {
    return link_->socket && link_->present && link_->generation == generation_ &&
           link_->socket->state() == QLocalSocket::ConnectedState;
  }

  std::shared_ptr<SocketHidController::Link> link_;
  uint64_t generation_;
  emulink::AdaptorHello hello_;
  std::string path_;
  DataHandler handler_;
};

SocketHidController::SocketHidController(const QString& socketPath, int reconnectMs)
    : path_(socketPath), reconnectMs_(reconnectMs), link_(std::make_shared<Link>()) {
  link_->socket = std::make_unique<QLocalSocket>();
  QLocalSocket* socket = link_->socket.get();
  QObject::connect(socket, &QLocalSocket::readyRead, &context_, [this] { OnReadyRead(); });
  // A failed attempt and a closed connection both end in the unconnected state (a failed attempt
  // reports its error while still connecting, and never says disconnected).
  QObject::connect(socket, &QLocalSocket::stateChanged, &context_,
                   [this](QLocalSocket::LocalSocketState state) {
                     if (state == QLocalSocket::UnconnectedState) OnClosed();
                   });

  reconnect_ = std::make_unique<QTimer>();
  reconnect_->setSingleShot(true);
  QObject::connect(reconnect_.get(), &QTimer::timeout, &context_, [this] { Connect(); });

  QTimer::singleShot(0, &context_, [this] {
    RaiseDeviceChange();  // the first device-change event, as every controller gives one
    Connect();
  });
}

SocketHidController::~SocketHidController() {
  reconnect_.reset();
  // Devices still handed out see no socket from now on.
  std::unique_ptr<QLocalSocket> socket = std::move(link_->socket);
  QObject::disconnect(socket.get(), nullptr, &context_, nullptr);
  socket->abort();
  link_->present = false;
}

void SocketHidController::SetDeviceChangeHandler(std::function<void()> handler) {
  deviceChange_ = std::move(handler);
}

bool SocketHidController::Present() const {
  return link_->present;
}

void SocketHidController::Enumerate(
    const std::function<bool(HidDevice& device, int index)>& visit) {
  if (!link_->present) return;
  HidDeviceIdentity identity{link_->hello.vendorId, link_->hello.productId, link_->hello.product,
                             link_->hello.outputReportLength,
                             QFile::encodeName(path_).toStdString()};
  ListedDevice device(std::move(identity));
  visit(device, 0);
}

std::unique_ptr<HidDevice> SocketHidController::CheckOut(int index) {
  if (index != 0 || !link_->present || link_->checkedOut) return nullptr;
  return std::make_unique<SocketDevice>(link_, QFile::encodeName(path_).toStdString());
}

void SocketHidController::Connect() {
  QLocalSocket* socket = link_->socket.get();
  if (!socket || socket->state() != QLocalSocket::UnconnectedState) return;
  link_->reader.Clear();
  socket->connectToServer(path_);
}

void SocketHidController::RaiseDeviceChange() {
  auto handler = deviceChange_;
  if (handler) handler();
}

void SocketHidController::OnClosed() {
  QLocalSocket* socket = link_->socket.get();
  if (!socket) return;
  if (socket->state() != QLocalSocket::UnconnectedState) return;
  const bool wasPresent = link_->present;
  if (wasPresent) {
    // Unplugged: the device handed out for this connection is dead; its writes fail.
    link_->present = false;
    ++link_->generation;
    link_->checkedOut = nullptr;
  }
  link_->reader.Clear();
  if (!reconnect_->isActive()) reconnect_->start(reconnectMs_);
  if (wasPresent) RaiseDeviceChange();
}

void SocketHidController::ProtocolError() {
  // The receiver of anything it does not understand closes the connection.
  link_->socket->abort();
  OnClosed();
}

void SocketHidController::OnReadyRead() {
  // Handlers run from here may handle events; the outer call takes everything that comes.
  if (reading_) return;
  reading_ = true;
  for (;;) {
    QLocalSocket* socket = link_->socket.get();
    if (!socket || socket->state() != QLocalSocket::ConnectedState) break;
    const QByteArray bytes = socket->readAll();
    link_->reader.Feed(reinterpret_cast<const uint8_t*>(bytes.constData()),
                       static_cast<size_t>(bytes.size()));
    emulink::Message message;
    const auto result = link_->reader.Next(message);
    if (result == emulink::MessageReader::Result::NeedMore) break;
    if (result == emulink::MessageReader::Result::Error) {
      ProtocolError();
      break;
    }
    if (message.type == emulink::kAdaptorMessage && !link_->present) {
      const auto hello = emulink::DecodeHello(message.payload);
      if (!hello) {
        ProtocolError();
        break;
      }
      link_->hello = *hello;
      link_->present = true;
      ++link_->generation;
      RaiseDeviceChange();
    } else if (message.type == emulink::kInputMessage && link_->present) {
      if (auto* device = link_->checkedOut) device->Deliver(message.payload);
    } else {
      // An 'O' (the tool's own kind), a second 'A', or a report before the 'A'.
      ProtocolError();
      break;
    }
  }
  reading_ = false;
}

}  // namespace vestrel
